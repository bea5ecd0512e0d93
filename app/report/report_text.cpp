// Choosing the format and the destination of one report. The default table
// on standard output takes the same road as before any other format
// existed; only a file or a machine format builds the whole text first.
#include "app/report/report_text.h"

#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "app/report/json.h"
#include "app/report/prometheus.h"
#include "app/report/table.h"
#include "shell/path_open.h"
#include "shell/replace_file.h"

namespace {

// Splits text that ends in "\n" into lines without their terminators.
void append_text_lines(const std::string& text, std::vector<std::string>& lines) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.emplace_back(text, start, end - start);
        start = end + 1;
    }
}

// The path with its directory part made canonical: two spellings of one
// file that does not exist yet come out the same.
std::string with_directory_resolved(const std::string& path) {
    std::string directory;
    std::string name;
    split_path(path, directory, name);
    const std::unique_ptr<char, decltype(&std::free)> resolved(realpath(directory.c_str(), nullptr),
                                                               &std::free);
    return (resolved ? std::string(resolved.get()) : directory) + "/" + name;
}

} // namespace

std::string census_report_text(const CensusResult& result, const CensusOptions& options) {
    switch (options.format) {
    case ReportFormat::json:
        return census_json(result, options);
    case ReportFormat::prometheus:
        return census_prometheus(result, options);
    case ReportFormat::table:
        break;
    }
    std::vector<std::string> lines;
    append_table(result, options, lines);
    std::string text;
    append_lines_as_text(lines, text);
    return text;
}

void append_lines_as_text(const std::vector<std::string>& lines, std::string& text) {
    for (const std::string& line : lines) {
        text += line;
        text += '\n';
    }
}

int write_report_output(const std::string& path, std::string_view text) {
    return replace_file_whole(path, text);
}

std::string report_output_error(const std::string& path, int error) {
    return "fdcensus: cannot write " + path + ": " + path_open_reason(error);
}

bool output_is_log(const std::string& output, const std::string& log) {
    if (log.empty() || standard_stream_of(output) >= 0) return false;
    // The output replaces what its name is, a symlink included; the log
    // appends to what its name leads to.
    struct stat replaced {};
    struct stat appended {};
    if (lstat(output.c_str(), &replaced) == 0 && stat(log.c_str(), &appended) == 0)
        return replaced.st_dev == appended.st_dev && replaced.st_ino == appended.st_ino;
    return with_directory_resolved(output) == with_directory_resolved(log);
}

void append_census_report(const CensusResult& result, const CensusOptions& options,
                          CensusReport& report) {
    if (!options.output) {
        if (options.format == ReportFormat::table)
            append_table(result, options, report.out_lines);
        else
            append_text_lines(census_report_text(result, options), report.out_lines);
        return;
    }
    const int error = write_report_output(*options.output, census_report_text(result, options));
    if (error == 0) return;
    report.err_lines.push_back(report_output_error(*options.output, error));
    report.exit_code = 1;
}
