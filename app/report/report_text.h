// The census report in the format the request chose (table, JSON or
// Prometheus text) and where it goes: standard output, or the file named by
// --output (app/report/output_file.h). A watch builds its rounds from the
// same formatters and calls append_lines_as_text once per round.
#pragma once

#include <string>
#include <vector>

#include "app/report/census_report.h"
#include "app/report/report_request.h"
#include "app/scan/census_result.h"

// What standard output would get, every line ending in "\n".
std::string census_report_text(const CensusResult& result, const ReportRequest& request);
// Appends each of lines and its "\n" to text.
void append_lines_as_text(const std::vector<std::string>& lines, std::string& text);

// The report of result into report: on out_lines, or with an output file
// into the file and nothing on out_lines; a file that could not be written
// puts the message on err_lines and sets exit code 1.
void append_census_report(const CensusResult& result, const ReportRequest& request,
                          CensusReport& report);
