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

// Decodes and describes what a simulated port recorded, then clears its record.
std::string TakeBus(platform::SimulatedPort& port);
std::string TakeWrites(platform::SimulatedPort& port);
