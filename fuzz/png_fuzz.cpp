// The PNG writer and its checksums. Input: a width byte, a height byte, the
// pixels. Width and height are the low seven bits modulo 65 (0..64); with
// the width byte's top bit clear the pixels are cut to the image's size,
// with it set everything after the two bytes is passed, so sizes that do not
// match are tried too. The writer must accept exactly the images with a
// width, a height and 3 bytes a pixel, and libpng (whose reader checks the
// chunk CRCs and the zlib Adler-32) must read back the same pixels. The fast
// checksums must equal the portable ones over the whole input, fed whole or
// in pieces.
#include <png.h>

#include <algorithm>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "shell/png.h"
#include "shell/png_probes.h"

namespace {

ScratchFile& scratch() {
    static ScratchFile file = make_scratch_file();
    return file;
}

void check_decoded(const std::string& path, std::size_t width, std::size_t height,
                   std::span<const std::uint8_t> pixels) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    FUZZ_REQUIRE(png_image_begin_read_from_file(&image, path.c_str()));
    FUZZ_REQUIRE(image.width == width && image.height == height);
    image.format = PNG_FORMAT_RGB;
    std::vector<std::uint8_t> decoded(PNG_IMAGE_SIZE(image));
    FUZZ_REQUIRE(png_image_finish_read(&image, nullptr, decoded.data(), 0, nullptr));
    FUZZ_REQUIRE(std::equal(decoded.begin(), decoded.end(), pixels.begin(), pixels.end()));
}

void check_image(InputBytes& input) {
    const std::uint8_t width_byte = input.take();
    const std::size_t width = (width_byte & 0x7f) % 65;
    const std::size_t height = (input.take() & 0x7f) % 65;
    std::span<const std::uint8_t> pixels = input.rest();
    if (!(width_byte & 0x80)) pixels = pixels.first(std::min(pixels.size(), 3 * width * height));

    const bool valid = width > 0 && height > 0 && pixels.size() == 3 * width * height;
    std::string error;
    FUZZ_REQUIRE(write_png_rgb(scratch().path, width, height, pixels, &error) == valid);
    if (valid) {
        FUZZ_REQUIRE(error.empty());
        check_decoded(scratch().path, width, height, pixels);
    } else {
        FUZZ_REQUIRE(error == "cannot write screenshot " + scratch().path);
    }
}

// Whole, then in pieces of 1 to 256 bytes whose lengths are read from the
// input itself, so the wide loops meet every kind of head and tail.
void check_checksums(std::span<const std::uint8_t> bytes) {
    const std::uint32_t crc = crc32_update_portable(0, bytes);
    const std::uint32_t adler = adler32_update_portable(1, bytes);
    FUZZ_REQUIRE(crc32_update(0, bytes) == crc);
    FUZZ_REQUIRE(adler32_update(1, bytes) == adler);

    std::uint32_t crc_pieces = crc32_update(0, {});
    std::uint32_t adler_pieces = adler32_update(1, {});
    for (std::size_t at = 0, k = 0; at < bytes.size(); ++k) {
        const std::size_t length = std::min<std::size_t>(1 + bytes[k], bytes.size() - at);
        crc_pieces = crc32_update(crc_pieces, bytes.subspan(at, length));
        adler_pieces = adler32_update(adler_pieces, bytes.subspan(at, length));
        at += length;
    }
    FUZZ_REQUIRE(crc_pieces == crc);
    FUZZ_REQUIRE(adler_pieces == adler);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    InputBytes input{data, size};
    check_image(input);
    check_checksums({data, size});
    return 0;
}
