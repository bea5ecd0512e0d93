// PNG screenshots without a compression library: signature, IHDR, one IDAT
// holding a zlib stream of stored deflate blocks, IEND. The raw rows (a
// filter byte 0 before each) are copied straight into their blocks and the
// Adler-32 of each block is taken while it is still in cache, so the pixels
// are copied once and read once more for the chunk's CRC.
//
// A write that fails after the file was opened (a full disk, a file size
// limit) is reported like a failed open, and the partial file is removed
// when it is a regular file; device nodes such as /dev/full stay untouched.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <new>

#include "shell/shell.h"

namespace {

constexpr std::uint8_t png_signature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
constexpr std::size_t stored_block_size = 65535; // the largest LEN of a stored block
constexpr std::size_t stored_block_header = 5;   // BFINAL/BTYPE byte, LEN, NLEN
constexpr std::size_t zlib_header = 2;
constexpr std::size_t adler_size = 4;
constexpr std::size_t png_max_length = 0x7FFFFFFF; // chunk lengths and dimensions are 31-bit

void put_be32(std::uint8_t* out, std::uint64_t value) {
    out[0] = std::uint8_t(value >> 24);
    out[1] = std::uint8_t(value >> 16);
    out[2] = std::uint8_t(value >> 8);
    out[3] = std::uint8_t(value);
}

// The byte counts of one image; zero sizes mean it cannot be a PNG.
struct PngSizes {
    std::size_t row = 0;    // filter byte plus width * 3
    std::size_t raw = 0;    // height rows
    std::size_t blocks = 0; // stored blocks holding the raw data
    std::size_t stream = 0; // the zlib stream, the IDAT data
};

PngSizes png_sizes(std::size_t width, std::size_t height, std::size_t pixel_bytes) {
    PngSizes sizes;
    if (width == 0 || height == 0 || width > png_max_length || height > png_max_length)
        return sizes;
    std::size_t row = 1 + 3 * width; // cannot overflow: width < 2^31
    if (height > (png_max_length - zlib_header - adler_size) / row) return sizes;
    std::size_t raw = row * height;
    std::size_t blocks = (raw + stored_block_size - 1) / stored_block_size;
    std::size_t stream = zlib_header + blocks * stored_block_header + raw + adler_size;
    if (stream > png_max_length || pixel_bytes != 3 * width * height) return sizes;
    return {row, raw, blocks, stream};
}

// Appends raw bytes to the stream, opening a stored block whenever the
// previous one is full and summing each finished block.
struct StoredBlocks {
    std::uint8_t* out;
    std::size_t raw_left;          // raw bytes not yet placed in a block
    std::uint8_t* block = nullptr; // data of the current block
    std::size_t block_length = 0;
    std::size_t block_used = 0;
    std::uint32_t adler = 1;
};

void finish_block(StoredBlocks& blocks) {
    blocks.adler = adler32_update(blocks.adler, {blocks.block, blocks.block_length});
}

void open_block(StoredBlocks& blocks) {
    std::size_t length = blocks.raw_left < stored_block_size ? blocks.raw_left : stored_block_size;
    bool final = blocks.raw_left <= stored_block_size;
    std::uint8_t* header = blocks.out;
    header[0] = final ? 0x01 : 0x00;
    header[1] = std::uint8_t(length);
    header[2] = std::uint8_t(length >> 8);
    header[3] = std::uint8_t(~length);
    header[4] = std::uint8_t(~length >> 8);
    blocks.block = header + stored_block_header;
    blocks.out = blocks.block + length;
    blocks.raw_left -= length;
    blocks.block_length = length;
    blocks.block_used = 0;
}

void append_raw(StoredBlocks& blocks, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        if (blocks.block_used == blocks.block_length) open_block(blocks);
        std::size_t room = blocks.block_length - blocks.block_used;
        std::size_t take = size < room ? size : room;
        std::memcpy(blocks.block + blocks.block_used, data, take);
        blocks.block_used += take;
        data += take;
        size -= take;
        if (blocks.block_used == blocks.block_length) finish_block(blocks);
    }
}

void build_zlib_stream(std::uint8_t* out, const PngSizes& sizes,
                       std::span<const std::uint8_t> pixels) {
    out[0] = 0x78; // deflate, 32 KiB window
    out[1] = 0x01; // fastest level, no dictionary; 0x7801 is a multiple of 31
    StoredBlocks blocks{out + zlib_header, sizes.raw};
    const std::uint8_t filter_none = 0;
    std::size_t row_pixels = sizes.row - 1;
    for (std::size_t offset = 0; offset < pixels.size(); offset += row_pixels) {
        append_raw(blocks, &filter_none, 1);
        append_raw(blocks, pixels.data() + offset, row_pixels);
    }
    put_be32(blocks.out, blocks.adler);
}

bool write_bytes(FILE* file, const void* data, std::size_t size) {
    return size == 0 || std::fwrite(data, 1, size, file) == size;
}

bool write_png_file(FILE* file, std::size_t width, std::size_t height, const PngSizes& sizes,
                    std::span<const std::uint8_t> pixels) {
    std::uint8_t header[13] = {};
    put_be32(header, width);
    put_be32(header + 4, height);
    header[8] = 8; // bits per channel
    header[9] = 2; // truecolour RGB; compression, filter and interlace methods stay 0

    // Left uninitialised: every byte is written below. A window too large
    // for memory is a failed screenshot, not an exception.
    std::unique_ptr<std::uint8_t[]> stream(new (std::nothrow) std::uint8_t[sizes.stream]);
    if (!stream) return false;
    build_zlib_stream(stream.get(), sizes, pixels);

    return write_bytes(file, png_signature, sizeof png_signature) &&
           write_png_chunk(file, "IHDR", header) &&
           write_png_chunk(file, "IDAT", {stream.get(), sizes.stream}) &&
           write_png_chunk(file, "IEND", {});
}

bool is_regular_file(FILE* file, struct stat* info) {
    return fstat(fileno(file), info) == 0 && S_ISREG(info->st_mode);
}

// Removes what a failed write left at path, but only the regular file this
// call opened, not whatever may have taken its place since.
void remove_partial_file(const std::string& path, const struct stat& opened) {
    struct stat now;
    if (stat(path.c_str(), &now) == 0 && now.st_dev == opened.st_dev && now.st_ino == opened.st_ino)
        unlink(path.c_str());
}

} // namespace

bool write_png_chunk(FILE* file, const char* type, std::span<const std::uint8_t> data) {
    std::uint8_t frame[8];
    put_be32(frame, data.size());
    std::memcpy(frame + 4, type, 4);
    std::uint8_t crc_bytes[4];
    std::uint32_t crc = crc32_update(0, {frame + 4, 4});
    put_be32(crc_bytes, crc32_update(crc, data));
    return write_bytes(file, frame, sizeof frame) && write_bytes(file, data.data(), data.size()) &&
           write_bytes(file, crc_bytes, sizeof crc_bytes);
}

bool write_png_rgb(const std::string& path, std::size_t width, std::size_t height,
                   std::span<const std::uint8_t> pixels, std::string* error) {
    const std::string failure = "cannot write screenshot " + path;
    PngSizes sizes = png_sizes(width, height, pixels.size());
    if (sizes.stream == 0) {
        if (error != nullptr) *error = failure;
        return false;
    }

    create_parent_directories(path);
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        if (error != nullptr) *error = failure;
        return false;
    }
    struct stat opened;
    bool regular = is_regular_file(file, &opened);
    bool written = write_png_file(file, width, height, sizes, pixels);
    bool closed = std::fclose(file) == 0;
    if (written && closed) return true;

    if (regular) remove_partial_file(path, opened);
    if (error != nullptr) *error = failure;
    return false;
}
