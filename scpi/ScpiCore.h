#pragma once

// The 488.2 core of the instrument: the bits of the event status register and the status byte,
// the common commands, SYSTem:ERRor and the STATus registers. The session's error queue and
// status byte (TScpiSession::PushError, PopError, StatusByte) are written in ScpiCore.cpp.

#include "ScpiCall.h"
#include "ScpiValues.h"

#include <cstdint>

namespace Scpi {

// ESR bits.
constexpr std::uint8_t OperationComplete = 0x01;
constexpr std::uint8_t QueryErrorBit = 0x04;
constexpr std::uint8_t DeviceErrorBit = 0x08;
constexpr std::uint8_t ExecutionErrorBit = 0x10;
constexpr std::uint8_t CommandErrorBit = 0x20;
// Status byte bits.
constexpr std::uint8_t QuestionableBit = 0x08; // QUEStionable summary
constexpr std::uint8_t ErrorQueueBit = 0x04;   // EAV
constexpr std::uint8_t MessageBit = 0x10;      // MAV
constexpr std::uint8_t EventSummaryBit = 0x20; // ESB
constexpr std::uint8_t ServiceBit = 0x40;      // MSS / RQS
constexpr std::uint8_t OperationBit = 0x80;    // OPERation summary
// A status register's event and enable registers hold 15 bits; bit 15 is always 0.
constexpr long StatusRegisterMax = 32767;

// The common commands.
void Identify(TCall& call);
void ClearStatus(TCall& call);
void SetEventEnable(TCall& call);
void GetEventEnable(TCall& call);
void GetEventStatus(TCall& call);
void OperationCompleteCommand(TCall& call);
void OperationCompleteQuery(TCall& call);
void SetServiceEnable(TCall& call);
void GetServiceEnable(TCall& call);
void GetStatusByte(TCall& call);
void Wait(TCall& call);

// SYSTem:ERRor and SYSTem:VERSion.
void NextError(TCall& call);
void ErrorCount(TCall& call);
void Version(TCall& call);

// STATus: an event register's query reads it and clears it.
template <std::uint16_t TScpiSession::*Event> void GetStatusEvent(TCall& call) {
    call.Response = Nr1(call.Session.*Event);
    call.Session.*Event = 0;
}
template <std::uint16_t TScpiInstrument::*Condition> void GetStatusCondition(TCall& call) {
    call.Response = Nr1(call.Instrument.*Condition);
}
template <std::uint16_t TScpiSession::*Enable> void SetStatusEnable(TCall& call) {
    if (const auto value = Whole(call, 0, 0, StatusRegisterMax, 0))
        call.Session.*Enable = static_cast<std::uint16_t>(*value);
}
template <std::uint16_t TScpiSession::*Enable> void GetStatusEnable(TCall& call) {
    call.Response = Nr1(call.Session.*Enable);
}
void PresetStatus(TCall& call);

} // namespace Scpi
