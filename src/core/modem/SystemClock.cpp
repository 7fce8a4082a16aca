#include <chrono>
#include <ctime>
#include <thread>

#include "modem/Clock.h"

namespace {

class CSystemClock : public Clock {
  public:
    TimeOfDay Now() override {
        // The same clock as MillisecondsToNextSecond(): time() can lag it by
        // a few milliseconds, and a wait that wakes at the turn of a second
        // would then read the old second and sleep a whole second more.
        const std::time_t now =
            std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
        std::tm local{};
        localtime_r(&now, &local);
        TimeOfDay t;
        t.hour = local.tm_hour;
        t.minute = local.tm_min;
        t.second = local.tm_sec > 59 ? 59 : local.tm_sec;
        return t;
    }

    int MillisecondsToNextSecond() override {
        using namespace std::chrono;
        const auto sinceEpoch = system_clock::now().time_since_epoch();
        const auto ms = duration_cast<milliseconds>(sinceEpoch).count() % 1000;
        return static_cast<int>(1000 - ms);
    }
};

}  // namespace

void Clock::Sleep(int milliseconds) {
    if (milliseconds > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

Clock& SystemClock() {
    static CSystemClock clock;
    return clock;
}
