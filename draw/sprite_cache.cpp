// Rendered sprites by their full key, bounded by emptying the map.
#include <bit>
#include <unordered_map>

#include "draw/resources.h"
#include "draw/sprites.h"
#include "shell/theme.h"

namespace {

// Maps a key to its transparent sprite and renders only on a miss, so a repeated look costs a hash
// and a comparison. Lookup and size query share one function-local map that takes no lock, so
// concurrent calls need outside ordering.
std::unordered_map<SpriteKey, Sprite, SpriteKeyHash>& sprite_cache() {
    static std::unordered_map<SpriteKey, Sprite, SpriteKeyHash> cache;
    return cache;
}

uint64_t rgb_bits(const Rgb& c) {
    return (uint64_t{c.red} << 16) | (uint64_t{c.green} << 8) | c.blue;
}

} // namespace

std::size_t SpriteKeyHash::operator()(const SpriteKey& key) const {
    // FNV-1a over every field.
    uint64_t hash = 1469598103934665603ull;
    auto mix = [&](uint64_t value) {
        for (int i = 0; i < 8; ++i) {
            hash ^= (value >> (8 * i)) & 0xff;
            hash *= 1099511628211ull;
        }
    };
    mix(static_cast<uint32_t>(key.width));
    mix(static_cast<uint32_t>(key.height));
    mix(static_cast<uint32_t>(key.radius));
    mix(static_cast<uint32_t>(key.border_width));
    mix(static_cast<uint32_t>(key.shadow_offset));
    mix(static_cast<uint32_t>(key.shadow_blur));
    // Keys holding 0.0 and -0.0 compare equal, so they must hash equal too or the lookup would
    // miss.
    mix(std::bit_cast<uint64_t>(key.shadow_alpha + 0.0)); // +0.0 folds -0.0 into 0.0
    mix(rgb_bits(key.top));
    mix(rgb_bits(key.bottom));
    mix(rgb_bits(key.border));
    mix(rgb_bits(key.backdrop));
    return static_cast<std::size_t>(hash);
}

const Sprite& cached_sprite(const SpriteKey& key) {
    auto& cache = sprite_cache();
    auto hit = cache.find(key);
    if (hit != cache.end()) return hit->second;
    ++resource_counters().sprite_renders;
    Sprite sprite = render_sprite_rgba(key);
    // The test runs before the insert, so the map can reach 1025 entries; the next miss then
    // empties it, which ends every reference handed out earlier.
    if (cache.size() > sprite_cache_limit) cache.clear();
    return cache.emplace(key, std::move(sprite)).first->second;
}

std::size_t sprite_cache_size() {
    return sprite_cache().size();
}
