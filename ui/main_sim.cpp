// The tester on a simulated printer port with one KORVAN-12 module at LPT1, address 144: input A
// carries a slow test signal, input B is wired to the module's output.
#include "ProgramEntry.h"
#include "QtHelpViewer.h"
#include "SimulatedPort.h"
#include "Unit1.h"

int main(int argc, char** argv) {
    platform::SimulatedPort port;
    port.AddModule(platform::SimulatedPort::Port::Lpt1, 144);
    // The program runs for hours; nobody reads the record.
    port.SetRecording(false);
    platform::QtHelpViewer help;
    return RunProgram(argc, argv, port, help, QString::fromUtf8(SimulatedCaptionSuffix));
}
