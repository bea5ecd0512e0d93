// For tests, benches and fuzz targets: the PNG writer's checksums without
// processor-specific instructions, to hold the fast ones against, declared
// apart from shell/png.h (the pattern of draw/compose_timers.h).
#pragma once

#include <cstdint>
#include <span>

// The sums of shell/png.h in the same convention: what crc32_update and
// adler32_update fall back to where carry-less multiply or AVX2 is missing.
std::uint32_t crc32_update_portable(std::uint32_t crc, std::span<const std::uint8_t> bytes);
std::uint32_t adler32_update_portable(std::uint32_t adler, std::span<const std::uint8_t> bytes);
