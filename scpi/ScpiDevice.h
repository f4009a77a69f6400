#pragma once

// The device behind the 488.2 core: its own error codes, its commands on the tester (the module's
// port and address, input, output, the settings of the runs of samples and their format) and its
// runs of samples (ScpiDeviceRun.cpp).

#include "ScpiCall.h"
#include "Tester.h"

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

// The runs of samples (ScpiDeviceRun.cpp)
void Initiate(TCall& call);
void InitiateYielding(TCall& call);
void Abort(TCall& call);
void AbortYielding(TCall& call);
void Fetch(TCall& call);
void Read(TCall& call);
void DataPoints(TCall& call);
void DataRemove(TCall& call);
void DataRemoveTimed(TCall& call);
void DataFollow(TCall& call);
void DataSkipped(TCall& call);

} // namespace Scpi
