// The process-wide render mode.
#include <cstdlib>
#include <cstring>

#include "draw/frame.h"

namespace {

// Picks the render mode once, on the first call of render_mode; an unset variable or a value that
// matches neither name exactly gives retained.
RenderMode mode_from_environment() {
    const char* value = std::getenv("QUILLKIT_RENDER_MODE");
    if (value && std::strcmp(value, "immediate") == 0) return RenderMode::immediate;
    if (value && std::strcmp(value, "dirty") == 0) return RenderMode::dirty;
    return RenderMode::retained;
}

} // namespace

RenderMode& render_mode() {
    static RenderMode mode = mode_from_environment();
    return mode;
}
