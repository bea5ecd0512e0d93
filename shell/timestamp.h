// Timestamps as every file fdcensus writes shows them: UTC, one-second
// resolution, "%Y-%m-%dT%H:%M:%SZ".
#pragma once

#include <ctime>
#include <string>

// The current UTC time; safe from any thread.
std::string utc_timestamp();
// The same form of a given time, such as when a census began.
std::string utc_timestamp_of(std::time_t when);
