/*
 * Opens and closes the backend behind one flag; a failed open can be retried.
 */
#include "TVicPort.h"

TVicPort::~TVicPort() {
    Backend.Close();
}

bool TVicPort::OpenDriver() {
    if (!Opened)
        Opened = Backend.Open() != 0;
    return Opened;
}

void TVicPort::CloseDriver() {
    if (Opened) {
        Backend.Close();
        Opened = false;
    }
}
