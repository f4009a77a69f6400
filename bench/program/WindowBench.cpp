// The tester's whole program as it ships on the simulated module (one module at LPT1, address 144,
// no recording), through the same program entry, with a help viewer that shows nothing. The probe
// joins in from the application's constructor and measures the window once it is shown.
//
// The settings file lives beside the executable, so bench/program.py runs a copy of this program
// from a temporary folder.
#include "HelpViewer.h"
#include "ProgramProbe.h"
#include "SimulatedPort.h"
#include "Texts.h"
#include "WindowMain.h"

int main(int argc, char** argv) {
    probe::MarkMain();
    const auto options = probe::ParseOptions(argc, argv);
    if (!options)
        return 2;
    platform::SimulatedPort port;
    port.AddModule(platform::SimulatedPort::Port::Lpt1, 144);
    port.SetRecording(false);
    platform::NullHelpViewer help;
    probe::WatchForWindow(
        *options, QStringLiteral("Form1"), QStringLiteral("Timer1"),
        {QStringLiteral("Label6"), QStringLiteral("Label9"), QStringLiteral("Label11")},
        QStringLiteral("Label9"));
    return RunProgram(argc, argv, port, help, QString::fromUtf8(SimulatedCaptionSuffix));
}
