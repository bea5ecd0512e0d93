// Text widths by font and text, in a map bounded by emptying it.
#include <string>
#include <unordered_map>

#include "draw/resources.h"
#include "draw/resources_probes.h"

namespace {

std::unordered_map<std::string, int>& width_cache() {
    static std::unordered_map<std::string, int> cache;
    return cache;
}

int measure(const XFontStruct* font, std::string_view text) {
    ++resource_counters().width_measures;
    return XTextWidth(const_cast<XFontStruct*>(font), text.data(), static_cast<int>(text.size()));
}

} // namespace

int text_width(const XFontStruct* font, std::string_view text) {
    bool bypass = caching_disabled();
    if (!font) return 8 * static_cast<int>(text.size());
    if (bypass) return measure(font, text);
    // The NUL keeps (font 1, "2x") and (font 12, "x") apart.
    std::string key = std::to_string(font->fid);
    key += '\0';
    key.append(text);
    auto& cache = width_cache();
    auto hit = cache.find(key);
    if (hit != cache.end()) return hit->second;
    int width = measure(font, text);
    if (cache.size() > text_width_cache_limit) cache.clear();
    cache.emplace(std::move(key), width);
    return width;
}

std::size_t text_width_cache_size() {
    return width_cache().size();
}
