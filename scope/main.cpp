// korvan12-scope: the module's input as a live trace, on this machine's port (or the simulated
// module with --sim), or from a running korvan12-scpi with --connect.
#include "ScopeProgram.h"

int main(int argc, char** argv) {
    return RunScopeProgram(argc, argv);
}
