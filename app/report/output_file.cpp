// The report's file and the log it must not replace.
#include "app/report/output_file.h"

#include <sys/stat.h>

#include <cstdlib>
#include <memory>

#include "shell/path_open.h"
#include "shell/replace_file.h"

namespace {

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
