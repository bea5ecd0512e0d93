// The PNG writer: RGB images as stored (uncompressed) deflate blocks in one
// IDAT chunk, with the CRC-32 and Adler-32 sums computed here, so that no
// image library is needed. Callers own the pixels and the path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

// writing

// Pixels: width * height * 3 bytes, rows top to bottom, pixels left to right,
// each pixel red, green, blue. The file holds one IDAT chunk whose zlib
// stream is made of stored (uncompressed) deflate blocks. Only a regular
// file is written, under the rules of shell/path_open.h. On failure the
// error text is "cannot write screenshot " + path and a partly written file
// is removed again.
bool write_png_rgb(const std::string& path, std::size_t width, std::size_t height,
                   std::span<const std::uint8_t> pixels, std::string* error);
// False, with write_png_rgb's error text, when what is at path now would be
// refused (a FIFO, a device, a directory, something another user planted in
// a shared directory), so that a run can refuse it before it has a picture.
bool png_path_acceptable(const std::string& path, std::string* error);

// checksums

// Running checksums in zlib's convention: start from crc32 0 and adler32 1,
// feed the bytes in any number of pieces, the result is the finished value.
std::uint32_t crc32_update(std::uint32_t crc, std::span<const std::uint8_t> bytes);
std::uint32_t adler32_update(std::uint32_t adler, std::span<const std::uint8_t> bytes);
