/*
 * Reads the monotonic clock and sleeps in short slices.
 */
#include "Clock.h"

#include <chrono>
#include <ctime>

namespace platform {

double SteadySeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void SleepSlice(double seconds, const volatile std::sig_atomic_t& stop) {
    // The negated test also returns on NaN, which compares false with everything.
    if (!(seconds > 0.0) || stop != 0)
        return;
    const double slice = seconds < 0.1 ? seconds : 0.1;
    timespec wait{};
    // 0.05 s becomes tv_sec 0 and tv_nsec about 50,000,000.
    wait.tv_sec = static_cast<time_t>(slice);
    wait.tv_nsec = static_cast<long>((slice - static_cast<double>(wait.tv_sec)) * 1e9);
    nanosleep(&wait, nullptr);
}

} // namespace platform
