// The tester on a simulated printer port with one KORVAN-12 module at LPT1, address 144: input A
// carries a slow test signal, input B is wired to the module's output.
#include "ExecutablePath.h"
#include "QtHelpViewer.h"
#include "SimulatedPort.h"
#include "Texts.h"
#include "WindowMain.h"

int main(int argc, char** argv) {
    const auto port = platform::MakeSimulatedBench();
    platform::QtHelpViewer help;
    // Installed for the whole machine (by the package, under /usr), the program
    // sits in a folder that only root can write and any desktop user may start it, so each user
    // keeps settings of their own. In the build tree and in an install elsewhere, as a private one
    // in the home folder, the settings lie beside the program.
    const TSettingsPlace place =
        platform::FolderOf(platform::ExecutablePath()) == KORVAN_SIM_INSTALL_FOLDER "/"
            ? TSettingsPlace::UserConfig
            : TSettingsPlace::BesideExecutable;
    return RunProgram(argc, argv, *port, help, QString::fromUtf8(SimulatedCaptionSuffix), place);
}
