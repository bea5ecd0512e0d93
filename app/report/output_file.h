// The report's own file (--output): replaced whole (shell/replace_file.h),
// so that a collector reading its directory sees the last report or the one
// before, never a part of one, and never over the file a log appends to.
#pragma once

#include <string>
#include <string_view>

// Makes text the whole content of path; 0, or the errno of the failed step,
// with an existing file untouched and nothing left beside it.
int write_report_output(const std::string& path, std::string_view text);
// "fdcensus: cannot write PATH: <the system's reason or the refusal's>"
std::string report_output_error(const std::string& path, int error);
// True when writing output would replace the file a log appends to (by
// device and inode when both exist, else by the paths with their
// directories resolved); never for standard output or an empty log path.
bool output_is_log(const std::string& output, const std::string& log);
