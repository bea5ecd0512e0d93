// Writing a report to the standard streams. A report that did not reach
// standard output (a full disk, a closed pipe) must not look like success,
// so every write and flush of stdout is checked.
#include "app/report/census_report.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace {

// 0, or the errno of the first failed write or flush.
int write_lines(FILE* stream, const std::vector<std::string>& lines) {
    int error = 0;
    for (const std::string& line : lines) {
        errno = 0;
        if (std::fwrite(line.data(), 1, line.size(), stream) != line.size() ||
            std::fputc('\n', stream) == EOF) {
            error = errno != 0 ? errno : EIO;
            break;
        }
    }
    errno = 0;
    if (std::fflush(stream) != 0 && error == 0) error = errno != 0 ? errno : EIO;
    if (error == 0 && std::ferror(stream)) error = EIO;
    return error;
}

void set_write_error(int error, std::string* err) {
    if (err != nullptr) *err = std::string("fdcensus: write error: ") + std::strerror(error);
}

} // namespace

void refuse_run(CensusReport& report, std::string line) {
    report.err_lines.push_back(std::move(line));
    report.exit_code = 2;
}

bool print_report(const CensusReport& report, std::string* err) {
    int out_error = write_lines(stdout, report.out_lines);
    write_lines(stderr, report.err_lines);
    if (out_error == 0) return true;
    set_write_error(out_error, err);
    return false;
}

bool flush_standard_output(std::string* err) {
    int error = write_lines(stdout, {});
    if (error == 0) return true;
    set_write_error(error, err);
    return false;
}
