// Choosing the format and the destination of one report. The default table
// on standard output takes the same road as before any other format
// existed; only a file or a machine format builds the whole text first.
#include "app/report/report_text.h"

#include "app/report/json.h"
#include "app/report/output_file.h"
#include "app/report/prometheus.h"
#include "app/report/table.h"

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

} // namespace

std::string census_report_text(const CensusResult& result, const ReportRequest& request) {
    switch (request.format) {
    case ReportFormat::json:
        return census_json(result, request);
    case ReportFormat::prometheus:
        return census_prometheus(result, request);
    case ReportFormat::table:
        break;
    }
    std::vector<std::string> lines;
    append_table(result, request, lines);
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

void append_census_report(const CensusResult& result, const ReportRequest& request,
                          CensusReport& report) {
    if (!request.output) {
        if (request.format == ReportFormat::table)
            append_table(result, request, report.out_lines);
        else
            append_text_lines(census_report_text(result, request), report.out_lines);
        return;
    }
    const int error = write_report_output(*request.output, census_report_text(result, request));
    if (error == 0) return;
    report.err_lines.push_back(report_output_error(*request.output, error));
    report.exit_code = 1;
}
