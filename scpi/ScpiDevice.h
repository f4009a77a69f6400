#pragma once

// The device behind the 488.2 core: its own error codes, its commands on the tester (the module's
// port and address, input, output, the settings of the runs of samples and their format) and its
// runs of samples (ScpiDeviceRun.cpp).

#include "ScpiCall.h"
#include "ScpiChannels.h"
#include "Tester.h"

#include <optional>
#include <vector>

// The module's own failures, as positive codes of the error queue; the SCPI standard's codes are
// the parser's (ScpiError).
namespace ScpiDeviceError {
constexpr int NoModule = 201;       // the identification byte is not 244: no module, or no port
constexpr int SelfTestFailed = 202; // *TST? found a fault
// The text of one of the codes above ("Module not answering"); nullptr for any other code.
const char* Text(int code);
} // namespace ScpiDeviceError

namespace Scpi {

// Before a command writes: the module must answer, as korvan12-cli checks before its writes.
bool ModuleAnswers(const TCall& call);
// The value of a reading: volts, the overflow value when over range, "not a number" without a
// module.
double ReadingValue(const TInputReading& reading);
// Error 201 for the readings of a command that came without the identification byte.
void ReportMissing(const TCall& call, long missing, long taken, const TModuleCheck& check);

// The smallest range whose full scale holds the magnitude of the parameter: 10, 4, 1 or 0.4 V.
std::optional<TRange> RangeParameter(const TCall& call, std::size_t index);

// Channel lists (ScpiDeviceScan.cpp). Whether the command's last parameter is a list: the form
// that names channels, beside the one that acts on the program's own module.
bool HasList(const TCall& call);
enum class TListTakes { Inputs, Outputs };
// The list at index, every module in it answering; else nothing, its error queued and nothing
// of it taken.
std::optional<std::vector<TScpiChannel>> ChannelListParameter(const TCall& call, std::size_t index,
                                                              TListTakes takes);
// A second parameter is a channel list or none; else error -108.
bool NoOtherSecond(const TCall& call);
// Every module of the channels answers; else error 201 naming the first that does not.
bool ModulesAnswer(const TCall& call, const std::vector<TScpiChannel>& channels);

void ResetCommand(TCall& call);
void SelfTest(TCall& call);

// SYSTem:MODule
void Catalog(TCall& call);
void SetPort(TCall& call);
void GetPort(TCall& call);
void SetAddress(TCall& call);
void GetAddress(TCall& call);

// Measurement and source
void Measure(TCall& call);
void MeasureCount(TCall& call);
void SetInputRange(TCall& call);
void GetInputRange(TCall& call);
void SetInput(TCall& call);
void GetInput(TCall& call);
void SetLevel(TCall& call);
void GetLevel(TCall& call);
void SetOutputRange(TCall& call);
void GetOutputRange(TCall& call);
void SetCount(TCall& call);
void GetCount(TCall& call);

// The settings of the runs of samples and their format
void SetSampleCount(TCall& call);
void GetSampleCount(TCall& call);
void SetSampleTimer(TCall& call);
void GetSampleTimer(TCall& call);
void SetSampleTimes(TCall& call);
void GetSampleTimes(TCall& call);
void SetFormat(TCall& call);
void GetFormat(TCall& call);
void SetByteOrder(TCall& call);
void GetByteOrder(TCall& call);

// The scan list, the channels' ranges and outputs, the triggers, the readings' tags
// (ScpiDeviceScan.cpp)
void SetScan(TCall& call);
void GetScan(TCall& call);
void GetScanSize(TCall& call);
void Configure(TCall& call);
void SetChannelRanges(TCall& call);
void GetChannelRanges(TCall& call);
void HoldOutputRanges(TCall& call);
void GetHeldOutputRanges(TCall& call);
void SetTriggerCount(TCall& call);
void GetTriggerCount(TCall& call);
void SetTriggerTimer(TCall& call);
void GetTriggerTimer(TCall& call);
void SetTriggerSource(TCall& call);
void GetTriggerSource(TCall& call);
void MeasureScan(TCall& call);
void SetLevels(TCall& call);
void SetReadChannel(TCall& call);
void GetReadChannel(TCall& call);
void SetReadTime(TCall& call);
void GetReadTime(TCall& call);

// The runs of samples (ScpiDeviceRun.cpp)
void Initiate(TCall& call);
void InitiateYielding(TCall& call);
void Abort(TCall& call);
void TriggerCommand(TCall& call);
void AbortYielding(TCall& call);
void Fetch(TCall& call);
void Read(TCall& call);
void DataPoints(TCall& call);
void DataRemove(TCall& call);
void DataRemoveTimed(TCall& call);
void DataFollow(TCall& call);
void DataSkipped(TCall& call);

} // namespace Scpi
