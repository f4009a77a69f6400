// What a room above the tester may write: the tester's vocabulary and operations. It compiles in
// every room, so that the files beside it fail for what they reach for, not for the harness.
#include "Tester.h"

std::string UsesTheVocabulary(TTester& tester) {
    const TModuleSettings settings{InputB, Range4V, Range1V};
    tester.SelectSettings(settings);
    const TOutputCountOfVolts wanted = tester.OutputCountOf(0.5);
    return FormatVolts(tester.OutputVoltsOf(wanted.Count.value_or(ZeroVoltsCount))) +
           tester.CheckModule().Problem;
}
