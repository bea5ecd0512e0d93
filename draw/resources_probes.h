// For tests: the rule behind QUILLKIT_NO_CACHE and the width cache's size,
// declared apart from draw/resources.h (the pattern of draw/compose_timers.h).
#pragma once

#include <cstddef>

// The rule caching_disabled applies to the variable's value (null when unset).
bool no_cache_requested(const char* value);
// Entries in the text-width cache now.
std::size_t text_width_cache_size();
