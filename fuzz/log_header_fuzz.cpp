// The log-header reader on a file holding the input: what it reads of the
// start, whether the first line is one of the two headers (the console log's
// and the window's event log), the quoted first line of a refusal message
// and whether the last line is partial. Each answer is held against the
// whole file, not against the bytes the reader chose to look at.
#include <algorithm>
#include <string>
#include <string_view>

#include "app/census_words.h"
#include "fuzz/fuzz_support.h"
#include "shell/console_log.h"
#include "shell/event_log.h"
#include "shell/log_file.h"

namespace {

ScratchFile& scratch() {
    static ScratchFile file = make_scratch_file();
    return file;
}

// The header, then "\n", "\r\n" or the end of the file.
bool reference_matches(std::string_view file, std::string_view header) {
    if (!file.starts_with(header)) return false;
    const std::string_view rest = file.substr(header.size());
    return rest.empty() || rest.starts_with("\n") || rest.starts_with("\r\n");
}

void check_quoted_line(const std::string& quoted, std::string_view file) {
    const std::string_view line = file.substr(0, file.find('\n'));
    FUZZ_REQUIRE(quoted.size() <= line.size());
    for (std::size_t i = 0; i < quoted.size(); ++i) {
        const auto byte = static_cast<unsigned char>(quoted[i]);
        FUZZ_REQUIRE(byte >= 32 && byte != 127);
        // Every byte is the file's own, or the '?' standing for a control byte.
        const auto original = static_cast<unsigned char>(line[i]);
        FUZZ_REQUIRE(byte == original || (byte == '?' && (original < 32 || original == 127)));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string event_header = [] {
        EventLog log;
        log.columns = app_description().log_columns;
        return event_log_header(log);
    }();
    const std::string_view headers[] = {console_log_header, event_header};

    rewrite_scratch_file(scratch(), {data, size});
    const std::string_view file(reinterpret_cast<const char*>(data), size);
    const LogFileStart start = read_log_file_start(scratch().path);

    FUZZ_REQUIRE(start.exists && start.regular && start.read_error == 0);
    // The head is the file's start and long enough to decide on either header.
    FUZZ_REQUIRE(file.starts_with(start.head));
    for (std::string_view header : headers) {
        FUZZ_REQUIRE(start.head.size() >= std::min(file.size(), header.size() + 2));
        FUZZ_REQUIRE(first_line_matches(start, header) == reference_matches(file, header));
    }
    FUZZ_REQUIRE(has_first_line(start) == !file.empty());
    FUZZ_REQUIRE(start.needs_newline == (!file.empty() && file.back() != '\n'));
    check_quoted_line(quoted_first_line(start), file);
    return 0;
}
