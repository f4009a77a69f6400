// A room above the tester that composes a control byte from the vocabulary's ranges and inputs.
#include "Tester.h"

unsigned char Composed(TInput input, TRange range) {
    return ControlWithInput(ControlWithAdcRange(0, range), input);
}
