/*
 * Creates the driver on first open and drops it on close.
 */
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
