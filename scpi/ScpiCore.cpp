// The 488.2 core: the common commands, the status registers that each session keeps over the
// instrument's conditions, the error queue and SYSTem:ERRor.
#include "ScpiCore.h"

#include "ScpiDevice.h"
#include "ScpiValues.h"

#include <string>

using Scpi::CommandErrorBit;
using Scpi::DeviceErrorBit;
using Scpi::ErrorQueueBit;
using Scpi::EventSummaryBit;
using Scpi::ExecutionErrorBit;
using Scpi::MessageBit;
using Scpi::Nr1;
using Scpi::OperationBit;
using Scpi::QueryErrorBit;
using Scpi::QuestionableBit;
using Scpi::ServiceBit;

namespace Scpi {

// ---- common commands

void Identify(TCall& call) {
    call.Response = std::string(ScpiIdentity::Maker) + ',' + ScpiIdentity::Model + ',' +
                    ScpiIdentity::SerialNumber + ',' + call.Instrument.Environment.Version;
}

void ClearStatus(TCall& call) {
    call.Session.Errors.clear();
    call.Session.EventStatus = 0;
    call.Session.OperationEvent = 0;
    call.Session.QuestionableEvent = 0;
}

void SetEventEnable(TCall& call) {
    if (const auto value = Whole(call, 0, 0, 255, 0))
        call.Session.EventStatusEnable = static_cast<std::uint8_t>(*value);
}
void GetEventEnable(TCall& call) {
    call.Response = Nr1(call.Session.EventStatusEnable);
}
void GetEventStatus(TCall& call) {
    call.Response = Nr1(call.Session.EventStatus);
    call.Session.EventStatus = 0;
}
// Every command has ended by the time the next one is read; a run of samples ends later.
void OperationCompleteCommand(TCall& call) {
    if (call.Instrument.RunGoing())
        call.Session.OperationCompletePending = true;
    else
        call.Session.EventStatus |= OperationComplete;
}
void OperationCompleteQuery(TCall& call) {
    if (call.Instrument.RunGoing())
        call.Wait = true;
    else
        call.Response = "1";
}
void SetServiceEnable(TCall& call) {
    if (const auto value = Whole(call, 0, 0, 255, 0))
        call.Session.ServiceRequestEnable = static_cast<std::uint8_t>(*value & ~ServiceBit);
}
void GetServiceEnable(TCall& call) {
    call.Response = Nr1(call.Session.ServiceRequestEnable);
}
void GetStatusByte(TCall& call) {
    call.Response = Nr1(call.Session.StatusByte(call.MessageAvailable));
}
// The rest of the message waits for the run of samples to end; other commands have ended.
void Wait(TCall& call) {
    call.Wait = call.Instrument.RunGoing();
}

// ---- SYSTem:ERRor and SYSTem:VERSion

void NextError(TCall& call) {
    call.Response = call.Session.PopError();
}
void ErrorCount(TCall& call) {
    call.Response = Nr1(static_cast<long long>(call.Session.Errors.size()));
}
void Version(TCall& call) {
    call.Response = "1999.0";
}

// ---- STATus

// SCPI's preset: the enable registers of OPERation and QUEStionable to 0; the events and the
// 488.2 registers stay as they are.
void PresetStatus(TCall& call) {
    call.Session.OperationEnable = 0;
    call.Session.QuestionableEnable = 0;
}

} // namespace Scpi

void TScpiInstrument::SetOperation(std::uint16_t bits, bool on) {
    const auto rising = static_cast<std::uint16_t>(on ? bits & ~OperationCondition : 0);
    OperationCondition =
        static_cast<std::uint16_t>(on ? OperationCondition | bits : OperationCondition & ~bits);
    for (TScpiSession* session : Sessions)
        session->OperationEvent |= rising;
}

void TScpiInstrument::SetQuestionable(std::uint16_t bits, bool on) {
    const auto rising = static_cast<std::uint16_t>(on ? bits & ~QuestionableCondition : 0);
    QuestionableCondition = static_cast<std::uint16_t>(on ? QuestionableCondition | bits
                                                          : QuestionableCondition & ~bits);
    for (TScpiSession* session : Sessions)
        session->QuestionableEvent |= rising;
}

void TScpiSession::PushError(int code, const std::string& detail) {
    Instrument.CountError(code, detail);
    if (code <= -100 && code > -200)
        EventStatus |= CommandErrorBit;
    else if (code <= -200 && code > -300)
        EventStatus |= ExecutionErrorBit;
    else if (code <= -400 && code > -500)
        EventStatus |= QueryErrorBit;
    else
        EventStatus |= DeviceErrorBit;
    if (Errors.size() >= ErrorQueueSize) {
        Errors.back() = {ScpiError::QueueOverflow, {}};
        return;
    }
    Errors.emplace_back(code, detail);
}

std::string TScpiSession::PopError() {
    if (Errors.empty())
        return ScpiWire::NoErrorAnswer;
    auto [code, detail] = Errors.front();
    Errors.pop_front();
    // The device names its own codes; the standard's are the parser's.
    const char* deviceText = ScpiDeviceError::Text(code);
    std::string text = deviceText != nullptr ? deviceText : ScpiErrorText(code);
    if (!detail.empty())
        text += ';' + detail;
    // Within the 255 characters SCPI allows, quotes doubled.
    if (text.size() > 240)
        text.resize(240);
    std::string quoted;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 32 || byte > 126)
            quoted += '?';
        else
            quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    }
    return Nr1(code) + ",\"" + quoted + '"';
}

std::uint8_t TScpiSession::StatusByte(bool messageAvailable) const {
    std::uint8_t status = 0;
    if (!Errors.empty())
        status |= ErrorQueueBit;
    if (messageAvailable)
        status |= MessageBit;
    if ((EventStatus & EventStatusEnable) != 0)
        status |= EventSummaryBit;
    if ((QuestionableEvent & QuestionableEnable) != 0)
        status |= QuestionableBit;
    if ((OperationEvent & OperationEnable) != 0)
        status |= OperationBit;
    if ((status & ServiceRequestEnable) != 0)
        status |= ServiceBit;
    return status;
}
