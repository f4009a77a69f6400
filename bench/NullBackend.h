#pragma once

#include "PortBackend.h"

#include <memory>

// A backend that stands for a port and does nothing. It is made in a file of its own, so that no
// caller knows its type: the baseline and the bus both pay the same virtual calls, as they would
// with a real backend.
std::unique_ptr<platform::PortBackend> MakeNullBackend();
