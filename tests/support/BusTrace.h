#pragma once

#include "SimulatedPort.h"

#include <cstdint>
#include <string>
#include <vector>

// One register access as the bus made it.
struct BusStep {
    bool IsRead;
    bool Lpt2;
    std::uint8_t Register;
    std::uint8_t Value; // written, or read
};

// Decodes a transfer record into register accesses. Every transfer must belong to an exact write
// sequence (six writes) or read sequence (six writes and a read) on one port; anything else is a
// test failure that names the transfer where the record went wrong.
std::vector<BusStep> DecodeBus(const std::vector<platform::SimulatedPort::Transfer>& transfers);

// "146<-0, 144<-8" for writes and "146->244" for reads, in order; "LPT2:" marks the second port.
std::string Describe(const std::vector<BusStep>& steps);
// Only the writes, as Describe gives them.
std::string DescribeWrites(const std::vector<BusStep>& steps);

// ppdev turns the data lines around in a control write of its own: PPDATADIR writes the whole
// control register with bit 5 changed and no line changed, before the lines move into a read and
// after they moved out of it. This folds each such write into the control write beside it (the
// one it precedes going in, the one it follows coming out), so that the record of a port driven
// through ppdev can be compared with the record of the same accesses made directly: the lines pass
// through the same states in the same order.
std::vector<platform::SimulatedPort::Transfer>
FoldDirectionWrites(const std::vector<platform::SimulatedPort::Transfer>& transfers);

// Decodes and describes what a simulated port recorded, then clears its record.
std::string TakeBus(platform::SimulatedPort& port);
std::string TakeWrites(platform::SimulatedPort& port);
