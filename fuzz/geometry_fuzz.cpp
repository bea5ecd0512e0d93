// --geometry through the common option parser, the whole input (up to a NUL)
// as its value, in both the "--geometry VALUE" and the "--geometry=VALUE"
// form. The parser must accept exactly what the reference below accepts and
// store the same size: two decimal numbers around one 'x' as "%dx%d" reads
// them, nothing after the height, 200..7680 wide and 150..4320 high.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "shell/options.h"

namespace {

// One "%d": strtoll skips the same white space and reads the same sign and
// digits; where it saturates, the number is far outside the range anyway.
bool reference_number(const char*& p, long long& value) {
    char* end = nullptr;
    value = std::strtoll(p, &end, 10);
    if (end == p) return false;
    p = end;
    return true;
}

bool reference_geometry(const char* text, int& width, int& height) {
    const char* p = text;
    long long w = 0;
    long long h = 0;
    if (!reference_number(p, w) || *p++ != 'x' || !reference_number(p, h) || *p != '\0')
        return false;
    if (w < 200 || w > 7680 || h < 150 || h > 4320) return false;
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    return true;
}

void check_form(std::vector<std::string> words, bool accepted, int width, int height) {
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    CommonOptions options;
    const int result = parse_common_options(static_cast<int>(words.size()), argv.data(),
                                            AppDescription{"fuzz", "1", "", {}, {}}, options);
    FUZZ_REQUIRE(result == (accepted ? parse_continue : parse_usage_error));
    FUZZ_REQUIRE(options.window_width == (accepted ? width : 0));
    FUZZ_REQUIRE(options.window_height == (accepted ? height : 0));
    FUZZ_REQUIRE(options.app_args.empty());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Usage errors are the common case here and their text is not what is
    // checked. glibc's standard streams are variables that may be assigned;
    // descriptors 1 and 2 stay for libFuzzer's and the sanitizers' reports.
    static FILE* null_stream = std::fopen("/dev/null", "w");
    stdout = stderr = null_stream;
    unsetenv("QUILLKIT_THEME");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A C string argument ends at the first NUL; the reference reads the same bytes.
    const char* text = reinterpret_cast<const char*>(data);
    const std::string value(text, strnlen(text, size));
    int width = 0;
    int height = 0;
    const bool accepted = reference_geometry(value.c_str(), width, height);
    check_form({"fuzz", "--geometry", value}, accepted, width, height);
    check_form({"fuzz", "--geometry=" + value}, accepted, width, height);
    return 0;
}
