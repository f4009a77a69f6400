// The device's command table: each row a header pattern, its handler, the parameters it takes and
// what it does to another connection's run of samples.
#include "ScpiCommands.h"

#include "ScpiCore.h"
#include "ScpiDevice.h"

#include <array>

namespace Scpi {

namespace {

// The command tree. A header matches the first entry whose pattern it fits with the same query
// mark; the manual (docs/scpi.md) documents every entry.
const auto Rows = std::to_array<TCommand>({
    {"*IDN?", 0, 0, Identify},
    {"*RST", 0, 0, ResetCommand, TRunUse::TakesBus},
    {"*TST?", 0, 0, SelfTest, TRunUse::TakesBus},
    {"*CLS", 0, 0, ClearStatus},
    {"*ESE", 1, 1, SetEventEnable},
    {"*ESE?", 0, 0, GetEventEnable},
    {"*ESR?", 0, 0, GetEventStatus},
    {"*OPC", 0, 0, OperationCompleteCommand},
    {"*OPC?", 0, 0, OperationCompleteQuery},
    {"*SRE", 1, 1, SetServiceEnable},
    {"*SRE?", 0, 0, GetServiceEnable},
    {"*STB?", 0, 0, GetStatusByte},
    {"*WAI", 0, 0, Wait},
    {"*TRG", 0, 0, TriggerCommand},
    {"SYSTem:ERRor[:NEXT]?", 0, 0, NextError},
    {"SYSTem:ERRor:COUNt?", 0, 0, ErrorCount},
    {"SYSTem:VERSion?", 0, 0, Version},
    {"SYSTem:MODule:CATalog?", 0, 0, Catalog, TRunUse::TakesBus},
    {"SYSTem:MODule:PORT", 1, 1, SetPort, TRunUse::TakesBus},
    {"SYSTem:MODule:PORT?", 0, 0, GetPort},
    {"SYSTem:MODule:ADDRess", 1, 1, SetAddress, TRunUse::Disturbs},
    {"SYSTem:MODule:ADDRess?", 0, 1, GetAddress},
    {"MEASure:COUNt?", 0, 0, MeasureCount},
    {"MEASure[:VOLTage][:DC]?", 0, 2, Measure},
    {"READ?", 0, 0, Read, TRunUse::TakesBus},
    {"[SENSe:]VOLTage[:DC]:RANGe[:UPPer]", 1, 2, SetInputRange, TRunUse::Disturbs},
    {"[SENSe:]VOLTage[:DC]:RANGe[:UPPer]?", 0, 1, GetInputRange},
    {"INPut[:SELect]", 1, 1, SetInput, TRunUse::Disturbs},
    {"INPut[:SELect]?", 0, 0, GetInput},
    {"SOURce:VOLTage:RANGe", 1, 2, SetOutputRange, TRunUse::Disturbs},
    {"SOURce:VOLTage:RANGe?", 0, 1, GetOutputRange},
    {"SOURce:VOLTage[:LEVel][:IMMediate][:AMPLitude]", 1, 2, SetLevel, TRunUse::Disturbs},
    {"SOURce:VOLTage[:LEVel][:IMMediate][:AMPLitude]?", 0, 1, GetLevel},
    {"SOURce:COUNt", 1, 1, SetCount, TRunUse::Disturbs},
    {"SOURce:COUNt?", 0, 1, GetCount},
    {"SAMPle:COUNt", 1, 1, SetSampleCount, TRunUse::Disturbs},
    {"SAMPle:COUNt?", 0, 1, GetSampleCount},
    {"SAMPle:TIMer", 1, 1, SetSampleTimer, TRunUse::Disturbs},
    {"SAMPle:TIMer?", 0, 1, GetSampleTimer},
    {"ROUTe:SCAN", 1, 1, SetScan, TRunUse::Disturbs},
    {"ROUTe:SCAN?", 0, 0, GetScan},
    {"ROUTe:SCAN:SIZE?", 0, 0, GetScanSize},
    {"CONFigure[:VOLTage][:DC]", 1, 2, Configure, TRunUse::Disturbs},
    {"TRIGger:COUNt", 1, 1, SetTriggerCount, TRunUse::Disturbs},
    {"TRIGger:COUNt?", 0, 1, GetTriggerCount},
    {"TRIGger:TIMer", 1, 1, SetTriggerTimer, TRunUse::Disturbs},
    {"TRIGger:TIMer?", 0, 1, GetTriggerTimer},
    {"TRIGger:SOURce", 1, 1, SetTriggerSource, TRunUse::Disturbs},
    {"TRIGger:SOURce?", 0, 0, GetTriggerSource},

    {"FORMat[:DATA]", 1, 2, SetFormat, TRunUse::Disturbs},
    {"FORMat[:DATA]?", 0, 0, GetFormat},
    {"FORMat:BORDer", 1, 1, SetByteOrder, TRunUse::Disturbs},
    {"FORMat:BORDer?", 0, 0, GetByteOrder},
    {"FORMat:READing:CHANnel", 1, 1, SetReadChannel},
    {"FORMat:READing:CHANnel?", 0, 0, GetReadChannel},
    {"FORMat:READing:TIME", 1, 1, SetReadTime},
    {"FORMat:READing:TIME?", 0, 0, GetReadTime},
    {"STATus:OPERation[:EVENt]?", 0, 0, GetStatusEvent<&TScpiSession::OperationEvent>},
    {"STATus:OPERation:CONDition?", 0, 0, GetStatusCondition<&TScpiInstrument::OperationCondition>},
    {"STATus:OPERation:ENABle", 1, 1, SetStatusEnable<&TScpiSession::OperationEnable>},
    {"STATus:OPERation:ENABle?", 0, 0, GetStatusEnable<&TScpiSession::OperationEnable>},
    {"STATus:QUEStionable[:EVENt]?", 0, 0, GetStatusEvent<&TScpiSession::QuestionableEvent>},
    {"STATus:QUEStionable:CONDition?", 0, 0,
     GetStatusCondition<&TScpiInstrument::QuestionableCondition>},
    {"STATus:QUEStionable:ENABle", 1, 1, SetStatusEnable<&TScpiSession::QuestionableEnable>},
    {"STATus:QUEStionable:ENABle?", 0, 0, GetStatusEnable<&TScpiSession::QuestionableEnable>},
    {"STATus:PRESet", 0, 0, PresetStatus},
    {"INITiate[:IMMediate]", 0, 0, Initiate},
    {"INITiate:YIELd", 2, 3, InitiateYielding},
    {"ABORt", 0, 0, Abort},
    {"ABORt:YIELd", 0, 0, AbortYielding},
    {"FETCh[:VOLTage][:DC]?", 0, 0, Fetch},
    {"DATA:POINts?", 0, 0, DataPoints},
    {"DATA:REMove?", 1, 1, DataRemove},
    {"DATA:REMove:TIMed?", 1, 1, DataRemoveTimed},
    {"DATA:FOLLow?", 1, 2, DataFollow},
    {"DATA:SKIPped?", 0, 0, DataSkipped},
    {"DATA:TIMes", 1, 1, SetSampleTimes},
    {"DATA:TIMes?", 0, 0, GetSampleTimes},
});

} // namespace

std::span<const TCommand> Commands() {
    return Rows;
}

} // namespace Scpi

std::vector<std::string> ScpiCommandPatterns() {
    std::vector<std::string> patterns;
    patterns.reserve(Scpi::Commands().size());
    for (const Scpi::TCommand& command : Scpi::Commands())
        patterns.emplace_back(command.Pattern);
    return patterns;
}
