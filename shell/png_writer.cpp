// PNG screenshots without a compression library: signature, IHDR, one IDAT
// holding a zlib stream of stored deflate blocks, IEND. The IDAT length is
// known from the image size alone, so the stream is written while it is
// made, a few blocks at a time, and both checksums are taken while those
// blocks are still in cache: the pixels are read from memory once.
//
// The file is opened under the rules of shell/path_open.h: only a regular
// file is written, nothing another user planted in a shared directory, and
// the open never blocks (a FIFO put in place after the program started is
// refused at once). A write that fails after the file was opened (a full
// disk, a file size limit) is reported like a failed open, and the partial
// file is removed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <new>

#include "shell/parent_dirs.h"
#include "shell/path_open.h"
#include "shell/png.h"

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

bool write_bytes(FILE* file, const void* data, std::size_t size) {
    return size == 0 || std::fwrite(data, 1, size, file) == size;
}

// The raw data (a filter byte 0 before each row) produced piece by piece.
struct RawRows {
    std::span<const std::uint8_t> pixels;
    std::size_t row = 0;    // raw bytes per row, filter byte included
    std::size_t offset = 0; // next pixel byte to take
    std::size_t column = 0; // position in the current raw row, 0 is the filter byte
};

void take_raw(RawRows& rows, std::uint8_t* out, std::size_t size) {
    while (size > 0) {
        if (rows.column == 0) {
            *out++ = 0; // filter type None
            rows.column = 1;
            --size;
            continue;
        }
        std::size_t room = rows.row - rows.column;
        std::size_t take = size < room ? size : room;
        std::memcpy(out, rows.pixels.data() + rows.offset, take);
        out += take;
        size -= take;
        rows.offset += take;
        rows.column = take == room ? 0 : rows.column + take;
    }
}

// The IDAT data is written as it is made: sixteen stored blocks at a time
// are assembled in one reused buffer, summed there and written out, so the
// pixels are read once from memory and the stream never exists as a whole.
// About 1 MiB per write still stays in cache, and file systems such as ext4
// take writes of that size at close to their best rate, well above 256 KiB.
constexpr std::size_t blocks_per_write = 16;
constexpr std::size_t stored_block_bytes = stored_block_header + stored_block_size;
constexpr std::size_t idat_buffer_size =
    zlib_header + blocks_per_write * stored_block_bytes + adler_size;

struct IdatWriter {
    FILE* file;
    std::uint8_t* buffer;
    std::size_t used = 0;
    std::uint32_t crc = 0; // over the chunk type and the data written so far
    std::uint32_t adler = 1;
};

bool flush_idat(IdatWriter& idat) {
    idat.crc = crc32_update(idat.crc, {idat.buffer, idat.used});
    bool written = write_bytes(idat.file, idat.buffer, idat.used);
    idat.used = 0;
    return written;
}

// Adds the next block of up to 65535 raw bytes; the block is final when it
// takes the last of them.
void add_stored_block(IdatWriter& idat, RawRows& rows, std::size_t raw_left) {
    std::size_t length = raw_left < stored_block_size ? raw_left : stored_block_size;
    std::uint8_t* header = idat.buffer + idat.used;
    header[0] = length == raw_left ? 0x01 : 0x00;
    header[1] = std::uint8_t(length);
    header[2] = std::uint8_t(length >> 8);
    header[3] = std::uint8_t(~length);
    header[4] = std::uint8_t(~length >> 8);
    std::uint8_t* data = header + stored_block_header;
    take_raw(rows, data, length);
    idat.adler = adler32_update(idat.adler, {data, length});
    idat.used += stored_block_header + length;
}

bool write_idat(FILE* file, const PngSizes& sizes, std::span<const std::uint8_t> pixels) {
    // Left uninitialised: every byte is set before it is written. A buffer
    // that cannot be had is a failed screenshot, not an exception.
    std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[idat_buffer_size]);
    if (!buffer) return false;
    std::uint8_t frame[8];
    put_be32(frame, sizes.stream);
    const std::uint8_t type[4] = {'I', 'D', 'A', 'T'};
    std::memcpy(frame + 4, type, sizeof type);
    if (!write_bytes(file, frame, sizeof frame)) return false;

    IdatWriter idat{file, buffer.get()};
    idat.crc = crc32_update(0, {frame + 4, 4});
    idat.buffer[0] = 0x78; // deflate, 32 KiB window
    idat.buffer[1] = 0x01; // fastest level, no dictionary; 0x7801 is a multiple of 31
    idat.used = zlib_header;
    RawRows rows{pixels, sizes.row};
    for (std::size_t block = 0; block < sizes.blocks; ++block) {
        if (idat.used + stored_block_bytes > idat_buffer_size - adler_size && !flush_idat(idat))
            return false;
        add_stored_block(idat, rows, sizes.raw - block * stored_block_size);
    }
    put_be32(idat.buffer + idat.used, idat.adler);
    idat.used += adler_size;
    if (!flush_idat(idat)) return false;
    std::uint8_t crc_bytes[4];
    put_be32(crc_bytes, idat.crc);
    return write_bytes(file, crc_bytes, sizeof crc_bytes);
}

// Writes length, the 4-byte type, data and CRC; false on a short write.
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

bool write_png_file(FILE* file, std::size_t width, std::size_t height, const PngSizes& sizes,
                    std::span<const std::uint8_t> pixels) {
    std::uint8_t header[13] = {};
    put_be32(header, width);
    put_be32(header + 4, height);
    header[8] = 8; // bits per channel
    header[9] = 2; // truecolour RGB; compression, filter and interlace methods stay 0

    return write_bytes(file, png_signature, sizeof png_signature) &&
           write_png_chunk(file, "IHDR", header) && write_idat(file, sizes, pixels) &&
           write_png_chunk(file, "IEND", {});
}

// A screenshot replaces what a regular file held, or makes a new one.
PathOpen png_open() {
    PathOpen how;
    how.flags = O_WRONLY | O_CREAT;
    how.truncate = true;
    return how;
}

// Removes what a failed write left at path, but only the regular file this
// call opened, not whatever may have taken its place since, nor a symlink.
void remove_partial_file(const std::string& path, const struct stat& opened) {
    struct stat now;
    if (lstat(path.c_str(), &now) == 0 && now.st_dev == opened.st_dev &&
        now.st_ino == opened.st_ino)
        unlink(path.c_str());
}

} // namespace

bool write_png_rgb(const std::string& path, std::size_t width, std::size_t height,
                   std::span<const std::uint8_t> pixels, std::string* error) {
    const std::string failure = "cannot write screenshot " + path;
    PngSizes sizes = png_sizes(width, height, pixels.size());
    if (sizes.stream == 0) {
        if (error != nullptr) *error = failure;
        return false;
    }

    create_parent_directories(path);
    const OpenedPath opened = open_path_checked(path, png_open());
    FILE* file = opened.fd >= 0 ? fdopen(opened.fd, "wb") : nullptr;
    if (file == nullptr) {
        if (opened.fd >= 0) close(opened.fd);
        if (error != nullptr) *error = failure;
        return false;
    }
    bool written = write_png_file(file, width, height, sizes, pixels);
    bool closed = std::fclose(file) == 0;
    if (written && closed) return true;

    remove_partial_file(path, opened.info);
    if (error != nullptr) *error = failure;
    return false;
}

bool png_path_acceptable(const std::string& path, std::string* error) {
    if (path_open_refusal(path, png_open()) == 0) return true;
    if (error != nullptr) *error = "cannot write screenshot " + path;
    return false;
}
