// A room above the tester that drives the register bus itself.
#include "ModuleBus.h"

void WriteAround(TModuleBus& bus) {
    bus.SetPort(146, 0);
}
