#include "ModuleBus.h"

bool TModuleBus::Open() {
    if (!Driver)
        Driver = std::make_unique<TVicPort>(Backend);
    return Driver->OpenDriver();
}

void TModuleBus::Close() {
    // A repeated Close does nothing.
    if (!Driver)
        return;
    Driver->CloseDriver();
    Driver.reset();
}

bool TModuleBus::OpenOnly(platform::Lpt port) {
    // The driver object's flag stays clear: its Open() would claim both ports.
    if (!Driver)
        Driver = std::make_unique<TVicPort>(Backend);
    return Backend.OpenOnly(port) != 0;
}

void TModuleBus::CloseOnly(platform::Lpt port) {
    Backend.CloseOnly(port);
}
