// A room above the tester that turns volts into an output count on its own.
#include "Tester.h"

unsigned Rounded(double volts) {
    return NearestOutputCount(volts, RangeScale[Range10V]).value_or(0);
}
