// Timestamps for log rows. Both logs may be written from the sampler thread
// and the main thread, so the broken-down time goes into a local record
// (gmtime_r) rather than the C library's shared one.
#include <ctime>

#include "shell/timestamp.h"

std::string utc_timestamp() {
    return utc_timestamp_of(std::time(nullptr));
}

std::string utc_timestamp_of(std::time_t when) {
    std::tm broken_down{};
    char text[32] = "";
    if (gmtime_r(&when, &broken_down) == nullptr ||
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &broken_down) == 0)
        return {};
    return text;
}
