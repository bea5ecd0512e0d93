// The PNG writer on real files: its exact bytes for a tiny image, the stored
// block layout around the 65535-byte limit (read back by a small decoder of
// our own), whole images read back by libpng, and write failures. The
// checksums are held against published values and against their bit-by-bit
// definitions.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <png.h>

#include "shell/png.h"
#include "shell/png_probes.h"
#include "tests/support/run.h"
#include "tests/support/shared_directory.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

std::span<const std::uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::uint32_t reference_crc32(std::span<const std::uint8_t> bytes) {
    std::uint32_t c = 0xFFFFFFFF;
    for (std::uint8_t byte : bytes) {
        c ^= byte;
        for (int bit = 0; bit < 8; ++bit) c = (c >> 1) ^ ((c & 1) ? 0xEDB88320u : 0u);
    }
    return ~c;
}

std::uint32_t reference_adler32(std::span<const std::uint8_t> bytes) {
    std::uint32_t s1 = 1, s2 = 0;
    for (std::uint8_t byte : bytes) {
        s1 = (s1 + byte) % 65521;
        s2 = (s2 + s1) % 65521;
    }
    return s2 << 16 | s1;
}

Bytes random_bytes(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    Bytes bytes(size);
    for (std::uint8_t& byte : bytes) byte = std::uint8_t(generator());
    return bytes;
}

std::uint32_t be32(const std::string& file, std::size_t at) {
    return std::uint32_t(std::uint8_t(file[at])) << 24 |
           std::uint32_t(std::uint8_t(file[at + 1])) << 16 |
           std::uint32_t(std::uint8_t(file[at + 2])) << 8 | std::uint8_t(file[at + 3]);
}

// What our own reading of a written file found: the stored blocks and the raw
// data they carry, or the first problem with the container.
struct StoredPng {
    std::string problem;
    std::uint32_t width = 0, height = 0;
    std::vector<std::size_t> block_lengths; // in order; only the last one is final
    std::string raw;
};

std::string read_blocks(const std::string& stream, StoredPng& png) {
    if (stream.size() < 6 || stream.compare(0, 2, "\x78\x01") != 0) return "zlib header";
    std::size_t at = 2;
    for (bool final = false; !final;) {
        if (at + 5 > stream.size()) return "block header past the end";
        std::uint8_t type = std::uint8_t(stream[at]);
        if ((type & ~1u) != 0) return "not a stored block";
        final = type == 1;
        std::size_t length = std::uint8_t(stream[at + 1]) | std::uint8_t(stream[at + 2]) << 8;
        std::size_t nlength = std::uint8_t(stream[at + 3]) | std::uint8_t(stream[at + 4]) << 8;
        if ((length ^ nlength) != 0xFFFF) return "NLEN";
        if (at + 5 + length > stream.size()) return "block data past the end";
        png.raw.append(stream, at + 5, length);
        png.block_lengths.push_back(length);
        at += 5 + length;
    }
    if (at + 4 != stream.size()) return "bytes after the Adler-32";
    if (be32(stream, at) != reference_adler32(bytes_of(png.raw))) return "Adler-32";
    return "";
}

StoredPng read_stored_png(const std::string& file) {
    StoredPng png;
    const std::string signature = "\x89PNG\r\n\x1a\n";
    if (file.compare(0, 8, signature) != 0) return png.problem = "signature", png;
    std::vector<std::string> types;
    std::string stream;
    for (std::size_t at = 8; at < file.size();) {
        if (at + 12 > file.size()) return png.problem = "chunk past the end", png;
        std::size_t length = be32(file, at);
        if (at + 12 + length > file.size()) return png.problem = "chunk data past the end", png;
        std::string typed = file.substr(at + 4, 4 + length);
        if (be32(file, at + 8 + length) != reference_crc32(bytes_of(typed)))
            return png.problem = "CRC of " + typed.substr(0, 4), png;
        types.push_back(typed.substr(0, 4));
        if (types.back() == "IHDR") {
            png.width = be32(typed, 4);
            png.height = be32(typed, 8);
            if (typed.substr(12) != std::string("\x08\x02\x00\x00\x00", 5))
                return png.problem = "IHDR fields", png;
        }
        if (types.back() == "IDAT") stream = typed.substr(4);
        at += 12 + length;
    }
    if (types != std::vector<std::string>{"IHDR", "IDAT", "IEND"})
        return png.problem = "chunk order", png;
    png.problem = read_blocks(stream, png);
    return png;
}

// The raw data the writer should have produced: filter byte 0 before each row.
std::string raw_rows(const Bytes& pixels, std::size_t width) {
    std::string raw;
    for (std::size_t at = 0; at < pixels.size(); at += 3 * width) {
        raw += '\0';
        raw.append(reinterpret_cast<const char*>(pixels.data()) + at, 3 * width);
    }
    return raw;
}

// The fastest form this processor runs and the portable one, held to the
// same values.
struct ChecksumForm {
    const char* name;
    std::uint32_t (*crc32)(std::uint32_t, std::span<const std::uint8_t>);
    std::uint32_t (*adler32)(std::uint32_t, std::span<const std::uint8_t>);
};
const ChecksumForm checksum_forms[] = {
    {"fastest", crc32_update, adler32_update},
    {"portable", crc32_update_portable, adler32_update_portable},
};

TEST(Checksums, PublishedValues) {
    const struct {
        std::string text;
        std::uint32_t crc32;
        std::uint32_t adler32;
    } cases[] = {
        {"", 0x00000000, 0x00000001},
        {"a", 0xE8B7BE43, 0x00620062},
        {"123456789", 0xCBF43926, 0x091E01DE},
        {"Wikipedia", 0xADAAC02E, 0x11E60398},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339, 0x5BDC0FDA},
    };
    // All 0xFF bytes drive the deferred Adler sums as high as they go.
    Bytes ones(1000000, 0xFF);
    for (const ChecksumForm& form : checksum_forms) {
        SCOPED_TRACE(form.name);
        for (const auto& row : cases) {
            SCOPED_TRACE(row.text);
            EXPECT_EQ(form.crc32(0, bytes_of(row.text)), row.crc32);
            EXPECT_EQ(form.adler32(1, bytes_of(row.text)), row.adler32);
        }
        EXPECT_EQ(form.adler32(1, ones), 0x3843E1BEu);
        EXPECT_EQ(form.crc32(0, ones), 0x13FBDA0Du);
    }
}

// Every length around the 16-, 32- and 64-byte steps and the Adler runs of
// 5536 and 5552 bytes, at odd start offsets, fed whole and in two pieces.
TEST(Checksums, MatchTheBitwiseDefinitionForAnyLengthAndSplit) {
    Bytes data = random_bytes(3 * 5552 + 64, 7);
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n <= 160; ++n) lengths.push_back(n);
    for (std::size_t n : {5535, 5536, 5537, 5551, 5552, 5553, 11072, 11104, 11105, 3 * 5552 + 17})
        lengths.push_back(n);
    for (const ChecksumForm& form : checksum_forms) {
        for (std::size_t length : lengths) {
            for (std::size_t offset : {0, 1, 3}) {
                SCOPED_TRACE(std::string(form.name) + ": " + std::to_string(length) + " bytes at " +
                             std::to_string(offset));
                std::span<const std::uint8_t> piece(data.data() + offset, length);
                std::uint32_t crc = reference_crc32(piece);
                std::uint32_t adler = reference_adler32(piece);
                EXPECT_EQ(form.crc32(0, piece), crc);
                EXPECT_EQ(form.adler32(1, piece), adler);
                std::size_t half = length / 2;
                EXPECT_EQ(form.crc32(form.crc32(0, piece.first(half)), piece.subspan(half)), crc);
                EXPECT_EQ(form.adler32(form.adler32(1, piece.first(half)), piece.subspan(half)),
                          adler);
            }
        }
    }
}

struct PngWriterTest : ::testing::Test {
    TempDir dir;
    std::string path = dir.path + "/shot.png";
};

TEST_F(PngWriterTest, OneRedPixelByteForByte) {
    const Bytes expected = {
        0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A,                         // signature
        0x00, 0x00, 0x00, 0x0D, 'I',  'H',  'D',  'R',                          // IHDR
        0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00,       //
        0x00, 0x00, 0x90, 0x77, 0x53, 0xDE,                                     //
        0x00, 0x00, 0x00, 0x0F, 'I',  'D',  'A',  'T',                          // IDAT
        0x78, 0x01, 0x01, 0x04, 0x00, 0xFB, 0xFF, 0x00, 0xFF, 0x00, 0x00,       //
        0x03, 0x01, 0x01, 0x00, 0x8D, 0x1D, 0xE5, 0x82,                         //
        0x00, 0x00, 0x00, 0x00, 'I',  'E',  'N',  'D',  0xAE, 0x42, 0x60, 0x82, // IEND
    };
    ASSERT_EQ(expected.size(), 72u);
    write_file(path, std::string(1000, 'x')); // an older, longer file is replaced
    std::string error;
    ASSERT_TRUE(write_png_rgb(path, 1, 1, Bytes{255, 0, 0}, &error)) << error;
    std::string file = read_file(path);
    EXPECT_EQ(Bytes(file.begin(), file.end()), expected);
}

TEST_F(PngWriterTest, StoredBlocksSplitAt65535Bytes) {
    const struct {
        std::size_t width, height; // raw size height * (1 + 3 * width)
        std::vector<std::size_t> blocks;
    } cases[] = {
        {1, 1, {4}},
        {28, 771, {65535}},         // exactly one full block, final
        {21, 1024, {65535, 1}},     // one byte more
        {28, 1542, {65535, 65535}}, // two full blocks, the second final
        {100, 300, {65535, 24765}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(std::to_string(row.width) + "x" + std::to_string(row.height));
        Bytes pixels = random_bytes(row.width * row.height * 3, unsigned(row.width));
        std::string error;
        ASSERT_TRUE(write_png_rgb(path, row.width, row.height, pixels, &error)) << error;
        StoredPng png = read_stored_png(read_file(path));
        EXPECT_EQ(png.problem, "");
        EXPECT_EQ(png.width, row.width);
        EXPECT_EQ(png.height, row.height);
        EXPECT_EQ(png.block_lengths, row.blocks);
        EXPECT_TRUE(png.raw == raw_rows(pixels, row.width));
    }
}

TEST_F(PngWriterTest, LibpngReadsBackExactlyThePixels) {
    const struct {
        std::size_t width, height;
    } cases[] = {{1, 1}, {3, 7}, {640, 480}, {1920, 1080}, {2048, 1536}};
    for (const auto& row : cases) {
        SCOPED_TRACE(std::to_string(row.width) + "x" + std::to_string(row.height));
        Bytes pixels = random_bytes(row.width * row.height * 3, unsigned(row.height));
        std::string error;
        ASSERT_TRUE(write_png_rgb(path, row.width, row.height, pixels, &error)) << error;

        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str())) << image.message;
        EXPECT_EQ(image.width, row.width);
        EXPECT_EQ(image.height, row.height);
        image.format = PNG_FORMAT_RGB;
        Bytes decoded(PNG_IMAGE_SIZE(image));
        ASSERT_TRUE(png_image_finish_read(&image, nullptr, decoded.data(), 0, nullptr))
            << image.message;
        EXPECT_TRUE(decoded == pixels);
    }
}

TEST_F(PngWriterTest, CreatesParentDirectories) {
    std::string nested = dir.path + "/out/2024/shot.png";
    std::string error;
    ASSERT_TRUE(write_png_rgb(nested, 2, 1, Bytes{1, 2, 3, 4, 5, 6}, &error)) << error;
    EXPECT_EQ(read_stored_png(read_file(nested)).problem, "");
}

TEST_F(PngWriterTest, UnwritablePathsAndUnfitImagesFail) {
    write_file(dir.path + "/plain", "x");
    const Bytes pixel = {9, 9, 9};
    const struct {
        const char* name;
        std::string path;
        std::size_t width, height;
        std::size_t pixel_bytes;
    } cases[] = {
        {"a directory", dir.path, 1, 1, 3},
        {"below a plain file", dir.path + "/plain/shot.png", 1, 1, 3},
        {"zero width", path, 0, 1, 0},
        {"zero height", path, 1, 0, 0},
        {"too few pixel bytes", path, 2, 1, 3},
        {"height beyond 31 bits", path, 1, std::size_t(1) << 31, 3},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        std::string error;
        EXPECT_FALSE(write_png_rgb(row.path, row.width, row.height,
                                   std::span(pixel).first(row.pixel_bytes), &error));
        EXPECT_EQ(error, "cannot write screenshot " + row.path);
    }
    struct stat info;
    EXPECT_NE(stat(path.c_str(), &info), 0); // nothing was created for the unfit images
    EXPECT_EQ(stat(dir.path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
}

TEST_F(PngWriterTest, FullDeviceFailsAndStaysInPlace) {
    struct stat before;
    if (stat("/dev/full", &before) != 0) GTEST_SKIP() << "no /dev/full";
    // A device is not a regular file: refused at the open, small image or large.
    for (std::size_t side : {1, 64}) {
        SCOPED_TRACE(side);
        Bytes pixels = random_bytes(side * side * 3, 3);
        std::string error;
        EXPECT_FALSE(write_png_rgb("/dev/full", side, side, pixels, &error));
        EXPECT_EQ(error, "cannot write screenshot /dev/full");
    }
    struct stat after;
    ASSERT_EQ(stat("/dev/full", &after), 0);
    EXPECT_TRUE(S_ISCHR(after.st_mode));
    EXPECT_EQ(after.st_rdev, before.st_rdev);
}

// The screenshot is written only into a regular file, checked before it is
// emptied, and the open never waits: a FIFO put at the path after the run
// began, what another user planted in a shared directory and a second name
// of root's file there all fail at once and stay as they were. The check a
// run makes before it takes the picture gives the same answer.
TEST_F(PngWriterTest, OnlyARegularFileIsWrittenAndNothingPlanted) {
    SharedDirectory shared;
    ASSERT_TRUE(shared.made);
    ASSERT_TRUE(plant(shared, Planted::link_to_secret, "link.png"));
    ASSERT_TRUE(plant(shared, Planted::own_file, "theirs.png"));
    ASSERT_EQ(
        link((shared.private_root + "/secret").c_str(), (shared.shared + "/second.png").c_str()),
        0);
    ASSERT_EQ(mkfifo((dir.path + "/fifo.png").c_str(), 0600), 0);
    write_file(path, "an old picture");
    const std::string victims = victims_state(shared);
    const struct {
        std::string path;
        bool written;
    } cases[] = {
        {dir.path + "/fifo.png", false},
        {shared.shared + "/link.png", false},
        {shared.shared + "/theirs.png", false},
        {shared.shared + "/second.png", false},
        {path, true},
        {dir.path + "/new/shot.png", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::string error;
        EXPECT_EQ(png_path_acceptable(c.path, &error), c.written);
        const pid_t child = fork();
        if (child == 0) {
            alarm(20);
            const Bytes pixel = {1, 2, 3};
            _exit(write_png_rgb(c.path, 1, 1, pixel, &error) ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "the write blocked";
        EXPECT_EQ(WEXITSTATUS(status), c.written ? 0 : 1);
    }
    EXPECT_EQ(victims_state(shared), victims);
    EXPECT_EQ(read_file(shared.shared + "/theirs.png"), secret_text);
    EXPECT_EQ(read_file(path).substr(1, 3), "PNG");
}

// A file size limit makes the write stop part way through a regular file; the
// child reports what the writer said, the parent looks for the file.
TEST_F(PngWriterTest, PartialRegularFileIsRemoved) {
    pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{4096, 4096};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(3);
        Bytes pixels = random_bytes(100 * 100 * 3, 5);
        std::string error;
        if (write_png_rgb(path, 100, 100, pixels, &error)) _exit(1);
        _exit(error == "cannot write screenshot " + path ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    struct stat info;
    EXPECT_NE(stat(path.c_str(), &info), 0) << "partial file left behind";
}

} // namespace
