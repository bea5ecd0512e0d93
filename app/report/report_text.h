// The census report in the format the words chose (table, JSON or
// Prometheus text) and where it goes: standard output, or the file named by
// --output, replaced whole (shell/replace_file.h) so that a collector reading
// its directory sees the last report or the one before, never a part of one.
// A watch calls these once per round.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/census_run.h"
#include "app/census_words.h"
#include "app/scan/census_result.h"

// formats

// What standard output would get, every line ending in "\n".
std::string census_report_text(const CensusResult& result, const CensusOptions& options);
// Appends each of lines and its "\n" to text.
void append_lines_as_text(const std::vector<std::string>& lines, std::string& text);

// the output file

// Makes text the whole content of path; 0, or the errno of the failed step,
// with an existing file untouched and nothing left beside it.
int write_report_output(const std::string& path, std::string_view text);
// "fdcensus: cannot write PATH: <the system's reason or the refusal's>"
std::string report_output_error(const std::string& path, int error);
// True when writing output would replace the file a log appends to (by
// device and inode when both exist, else by the paths with their
// directories resolved); never for standard output or an empty log path.
bool output_is_log(const std::string& output, const std::string& log);

// one census

// The report of result into report: on out_lines, or with --output into the
// file and nothing on out_lines; a file that could not be written puts the
// message on err_lines and sets exit code 1.
void append_census_report(const CensusResult& result, const CensusOptions& options,
                          CensusReport& report);
