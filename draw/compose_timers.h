// Instrumentation of composing, for benches only: where the time of a
// composed face goes. Nothing in the product reads it.
#pragma once

#include <cstdint>
#include <vector>

// Where composing spends its time, for benches. Only observes: the clock is
// read and the fields are written only while `enabled` is set, and nothing
// composed depends on them. Times are in nanoseconds.
struct ComposedArea {
    int left, top, width, height; // window pixels
};
struct ComposeTimers {
    bool enabled = false;
    unsigned long faces = 0;         // faces blended over a read-back
    unsigned long pixels = 0;        // pixels read back, blended and put back
    uint64_t total_ns = 0;           // inside compose_rounded_sprite
    uint64_t geometry_ns = 0;        // inside XGetGeometry (a round trip)
    uint64_t read_ns = 0;            // inside XGetImage
    uint64_t blend_ns = 0;           // blending the sprite over the read-back
    uint64_t put_ns = 0;             // inside XPutImage
    uint64_t release_ns = 0;         // inside XDestroyImage of the read-back
    std::vector<ComposedArea> areas; // the areas read back and put back, in order
};
ComposeTimers& compose_timers();
