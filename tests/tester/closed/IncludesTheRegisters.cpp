// A room above the tester that names the module's registers.
#include "Module.h"

unsigned char ControlRegisterAt(unsigned char address) {
    return ControlRegister(address);
}
