// A room above the tester that reads what the tester keeps: its control byte and its scale.
#include "Tester.h"

double Kept(const TTester& tester) {
    return tester.ControlByte * tester.DacScale;
}
