// The tester on the PC's real printer ports, through ppdev (or raw port I/O where ppdev has no
// device). Why a port cannot be used is written to standard error.
#include "LinuxPort.h"
#include "QtHelpViewer.h"
#include "WindowMain.h"

int main(int argc, char** argv) {
    platform::LinuxPort port;
    platform::QtHelpViewer help;
    return RunProgram(argc, argv, port, help);
}
