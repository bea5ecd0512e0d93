// The census for machines in the process: --json read back by a real
// decoder (jq) and held against the table of the same result, and the
// exact documents of a fake /proc tree.
#include <climits>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/census_run.h"
#include "app/report/table.h"
#include "shell/timestamp.h"
#include "tests/support/decoders.h"
#include "tests/support/fake_proc.h"
#include "tests/support/run.h"
#include "tests/support/socket_child.h"

namespace {

// Every line gets its newline, the last one included, because the text is compared and handed on
// as a complete document.
std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

std::string this_host() {
    // The buffer starts zeroed and its last byte is never offered to gethostname, so the name is
    // terminated even if it fills all the space given.
    char name[HOST_NAME_MAX + 1] = {};
    gethostname(name, sizeof name - 1);
    return name;
}

// One row of the table as the JSON rows are rendered below: pid, sockets,
// the sum of the kind columns, fds, limit, warn and near-limit flags. The
// numbers start after the fixed-width name column.
std::string table_row_digest(const std::string& line) {
    // The pid and the numbers are cut out by position, not by counting fields across the line,
    // because a process name may contain spaces and would shift every field after it.
    const std::vector<std::string> head = line_fields(line.substr(0, 8));
    const std::vector<std::string> f = line_fields(line.substr(32));
    // A row with too few numbers becomes a text that matches no JSON row, so the comparison fails
    // and shows the line instead of reading past the fields.
    if (head.empty() || f.size() < 7) return "unparsed: " + line;
    const long long kinds =
        std::stoll(f[1]) + std::stoll(f[2]) + std::stoll(f[3]) + std::stoll(f[4]);
    // The flags are looked up by their words, since a row may carry none, one or both of them.
    const bool hog = line.find("socket hog") != std::string::npos;
    const bool near = line.find("fd limit") != std::string::npos;
    return head[0] + " " + f[0] + " " + std::to_string(kinds) + " " + f[5] + " " + f[6] + " " +
           (hog ? "true" : "false") + " " + (near ? "true" : "false");
}

// Renders a JSON row in the same layout as the table digest. The table has four kind columns where
// JSON names each kind, so only their sum can be compared. An object without kinds adds up to
// null, which becomes 0, and a null limit becomes the "-" of the table.
const char json_row_digest[] =
    ".rows[] | \"\\(.pid) \\(.sockets) \\(.kinds | add // 0) \\(.fds) \\(.fd_limit // \"-\") "
    "\\(.warn) \\(.near_limit)\"";

} // namespace

TEST(JsonOutput, RealCensusDecodesAndAgreesWithTheTableOfTheSameResult) {
    SocketChild child;
    ASSERT_TRUE(child.start(12));
    // These settings must repeat the words given to run_census below; otherwise the table would be
    // drawn with other rows, flags or columns than the JSON.
    ReportRequest options;
    options.top = 1000000;
    options.warn = 10;
    options.kinds = true;
    options.limits = true;
    const CensusReport report =
        run_census(words_with({"--json", "--kinds", "--limits", "--warn", "10"}, every_row));
    ASSERT_EQ(report.exit_code, 0);
    ASSERT_EQ(report.out_lines.size(), 1u) << "one line";
    const std::string document = report.out_lines[0] + "\n";
    std::vector<std::string> table;
    // The table is drawn from the result that run_census has just left behind. A second scan would
    // see a changed system and the two could disagree for no fault of the output.
    append_table(census_result(), options, table);

    // keys_unsorted keeps the members in document order, so this pins their order as well as their
    // names.
    EXPECT_EQ(jq(document, "[keys_unsorted[]] | join(\",\")"),
              "version,time,host,top,warn,processes,unreadable,scan,shown,shown_sockets,rows,"
              "also_near_limit,host_files\n");
    const std::string pid = std::to_string(child.pid);
    const std::string mine = ".rows[] | select(.pid == " + pid + ")";
    EXPECT_EQ(jq(document, mine + " | [keys_unsorted[]] | join(\",\")"),
              "pid,name,sockets,warn,kinds,fds,fd_limit,near_limit\n");
    // Twelve sockets against a threshold of 10 set the warning, and all twelve fall under one kind
    // because the child opens only UNIX stream sockets.
    EXPECT_EQ(jq(document, mine + " | [.sockets, .warn, (.kinds | tojson)] | @tsv"),
              "12\ttrue\t{\"UNIX-STREAM\":12}\n");
    EXPECT_EQ(jq(document, "[.version, .time, .host, .top, .warn, .unreadable] | @tsv"),
              "1\t" + utc_timestamp_of(census_result().time) + "\t" + this_host() +
                  "\t1000000\t10\t" + std::to_string(census_result().unreadable) + "\n");
    EXPECT_TRUE(std::regex_match(jq(document, ".time"),
                                 std::regex("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ\n")));

    // Every row, the processes near their limit left out, the summary and
    // the host's files, as the table of the same result shows them.
    const std::size_t shown = census_result().rows.size();
    // The table consists of a header, the shown rows, any lines for processes near their limit,
    // the summary and the host's files. Three lines besides the rows are the least possible, and
    // the indexes below rely on that.
    ASSERT_GE(table.size(), shown + 3);
    std::string table_rows;
    // Starts at 1 to pass over the header and ends at shown, since row n of the result stands on
    // table line n.
    for (std::size_t i = 1; i <= shown; ++i) table_rows += table_row_digest(table[i]) + "\n";
    EXPECT_EQ(jq(document, json_row_digest), table_rows);
    std::string near_lines;
    // What lies between the last row and the final two lines. Adding to i instead of subtracting
    // from the unsigned size rules out a wrap.
    for (std::size_t i = shown + 1; i + 2 < table.size(); ++i) near_lines += table[i] + "\n";
    // The table's lines are held against the first five JSON entries only.
    EXPECT_EQ(jq(document, ".also_near_limit[:5][] | \"also near the fd limit: \\(.pid) "
                           "\\(.name), \\(.fds) of \\(.fd_limit) descriptors\""),
              near_lines);
    EXPECT_EQ(jq(document, "\"\\(.processes) processes hold sockets; top \\(.shown) hold "
                           "\\(.shown_sockets) of them.\""),
              table[table.size() - 2] + "\n");
    const HostFiles& files = census_result().host_files;
    EXPECT_EQ(table.back(), host_files_line(files));
    EXPECT_NE(document.find(",\"host_files\":{\"open\":" + std::to_string(files.open) +
                            ",\"max\":" + std::to_string(files.max) + "}"),
              std::string::npos);
}

// A fixed tree pins every member and line: names, order, null and "?".
TEST(MachineFormats, FakeTreeGivesTheExactDocuments) {
    TempDir temp;
    std::vector<std::string> links = fake_sockets(3);
    // A descriptor that is no socket sets the two counts apart: process 100 has 3 sockets but 4
    // descriptors.
    links.emplace_back("/dev/null");
    add_fake_process(temp.path, "100", "crawler\n", links);
    add_fake_process(temp.path, "200", "shell\n", fake_sockets(1));
    const std::vector<std::string> words = {"--kinds", "--limits", "--selftest", "--warn", "2"};
    const CensusReport json = run_census(words_with({"--json"}, words), temp.path.c_str());
    ASSERT_EQ(json.out_lines.size(), 1u);
    // The time is the one value of the document that changes from run to run. It is taken now,
    // before the second census below brings a time of its own.
    const std::string time = utc_timestamp_of(census_result().time);
    // With --warn 2 the process with three sockets is flagged and the one with a single socket is
    // not. No --top is given, so 15 is the default. The invented sockets have no known kind and
    // are counted under "?", and limits the tree does not provide appear as null.
    EXPECT_EQ(json.out_lines[0],
              "{\"version\":1,\"time\":\"" + time + "\",\"host\":\"" + this_host() +
                  "\",\"top\":15,\"warn\":2,\"processes\":2,\"unreadable\":0,\"scan\":\"proc\","
                  "\"shown\":2,"
                  "\"shown_sockets\":4,\"rows\":["
                  "{\"pid\":100,\"name\":\"crawler\",\"sockets\":3,\"warn\":true,"
                  "\"kinds\":{\"?\":3},\"fds\":4,\"fd_limit\":null,\"near_limit\":false},"
                  "{\"pid\":200,\"name\":\"shell\",\"sockets\":1,\"warn\":false,"
                  "\"kinds\":{\"?\":1},\"fds\":1,\"fd_limit\":null,\"near_limit\":false}],"
                  "\"selftest\":\"OK\",\"also_near_limit\":[],\"host_files\":null}");

    // With both formats asked for, Prometheus wins. --top 1 drops process 200 from the samples for
    // single processes, while the total still says 2. The three sockets of unknown kind go to
    // "other", and the missing limit leaves its HELP and TYPE lines without a sample.
    const CensusReport prometheus =
        run_census(words_with({"--json", "--prometheus", "--top", "1"}, words), temp.path.c_str());
    ASSERT_FALSE(prometheus.out_lines.empty());
    // The scan's duration cannot be predicted, so the last line is checked for its form, with six
    // decimals, and then inserted into the expected text as it came.
    const std::string duration = prometheus.out_lines.back();
    EXPECT_TRUE(
        std::regex_match(duration, std::regex("fdcensus_census_duration_seconds \\d+\\.\\d{6}")))
        << duration;
    // clang-format off
    EXPECT_EQ(joined(prometheus.out_lines),
        "# HELP fdcensus_processes_with_sockets Processes holding at least one socket.\n"
        "# TYPE fdcensus_processes_with_sockets gauge\n"
        "fdcensus_processes_with_sockets 2\n"
        "# HELP fdcensus_unreadable_processes Processes whose descriptors could not be read.\n"
        "# TYPE fdcensus_unreadable_processes gauge\n"
        "fdcensus_unreadable_processes 0\n"
        "# HELP fdcensus_process_sockets Sockets a process holds, for the processes with the most.\n"
        "# TYPE fdcensus_process_sockets gauge\n"
        "fdcensus_process_sockets{pid=\"100\",name=\"crawler\"} 3\n"
        "# HELP fdcensus_process_sockets_by_kind Sockets a shown process holds, by kind (tcp, udp, unix, other).\n"
        "# TYPE fdcensus_process_sockets_by_kind gauge\n"
        "fdcensus_process_sockets_by_kind{pid=\"100\",name=\"crawler\",kind=\"tcp\"} 0\n"
        "fdcensus_process_sockets_by_kind{pid=\"100\",name=\"crawler\",kind=\"udp\"} 0\n"
        "fdcensus_process_sockets_by_kind{pid=\"100\",name=\"crawler\",kind=\"unix\"} 0\n"
        "fdcensus_process_sockets_by_kind{pid=\"100\",name=\"crawler\",kind=\"other\"} 3\n"
        "# HELP fdcensus_process_fds Descriptors a shown process holds, sockets included.\n"
        "# TYPE fdcensus_process_fds gauge\n"
        "fdcensus_process_fds{pid=\"100\",name=\"crawler\"} 4\n"
        "# HELP fdcensus_process_fd_limit Soft limit on open descriptors of a shown process; none when unlimited.\n"
        "# TYPE fdcensus_process_fd_limit gauge\n"
        "# HELP fdcensus_census_duration_seconds Wall time of the census's scan.\n"
        "# TYPE fdcensus_census_duration_seconds gauge\n" + duration + "\n");
    // clang-format on
    expect_promtool_accepts(joined(prometheus.out_lines));
}
