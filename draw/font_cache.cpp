// Core fonts by name, loaded once per display; failures are retried.
#include <map>
#include <utility>

#include "draw/resources.h"

namespace {

using FontCache = std::map<std::pair<Display*, std::string>, XFontStruct*>;

// Never destroyed: the fonts stay loaded (and their records reachable) until
// the process ends, also for code that draws from static destructors.
FontCache& font_cache() {
    static FontCache& cache = *new FontCache;
    return cache;
}

} // namespace

XFontStruct* font_by_name(Display* display, const std::string& name) {
    bool bypass = caching_disabled();
    if (name.empty()) return nullptr;
    auto key = std::make_pair(display, name);
    if (!bypass) {
        auto hit = font_cache().find(key);
        if (hit != font_cache().end()) return hit->second;
    }
    ++resource_counters().font_loads;
    XFontStruct* font = XLoadQueryFont(display, name.c_str());
    if (font && !bypass) font_cache()[key] = font;
    return font;
}

int font_height(const XFontStruct* font) {
    return font ? font->ascent + font->descent : 0;
}
