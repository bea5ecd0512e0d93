// The one switch that bypasses the colour, font and width caches, and the
// counters that show what the caches could not spare.
#include <cstdlib>
#include <cstring>

#include "draw/resources.h"
#include "draw/resources_probes.h"

namespace {

enum class Decision { undecided, off, on };

Decision decision = Decision::undecided;

} // namespace

bool no_cache_requested(const char* value) {
    return value && (std::strcmp(value, "1") == 0 || std::strcmp(value, "on") == 0);
}

bool caching_disabled() {
    if (decision == Decision::undecided)
        decision =
            no_cache_requested(std::getenv("QUILLKIT_NO_CACHE")) ? Decision::on : Decision::off;
    return decision == Decision::on;
}

ResourceCounters& resource_counters() {
    static ResourceCounters counters;
    return counters;
}
