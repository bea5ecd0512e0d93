// The table formatter. Without --kinds, --states and --limits every line is
// the original table's, byte for byte: the optional columns are pieces
// appended between PROCESS and SOCKETS (the owner's) or between SOCKETS and
// FLAG, and the default line is just the pieces without them. A group's
// line is made of the same pieces as a row's, from the members' counts
// summed.
#include "app/report/table.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "app/report/string_printf.h"
#include "app/report/terminal_text.h"
#include "app/scan/census_groups.h"
#include "app/scan/proc_texts.h"

namespace {

// What a shown row is flagged for.
struct RowFlags {
    bool socket_hog = false;    // sockets at or above --warn
    bool fd_limit = false;      // --limits: near its descriptor limit
    bool close_wait = false;    // --states: many sockets in CLOSE-WAIT
    bool fd_limit_soon = false; // a watch with --limits: FULL-IN under ten minutes, never
                                // with fd_limit, which says more
    bool hit_fd_limit = false;  // --catch: refused EMFILE this round
    bool hit_file_max = false;  // --catch: refused ENFILE this round
    bool out_of_ports = false;  // --catch: refused a local port or address this round
    bool growing = false;       // a watch: rose in each of the last rounds
};

// "WARN " and the warn words in their fixed order, joined by ", ", then
// "growing".
std::string flag_text(const RowFlags& flags) {
    // The order of this list is the order of the words in the flag, whatever order the caller set
    // the fields in.
    const struct {
        const char* word;
        bool on;
    } warn_words[] = {
        {"socket hog", flags.socket_hog},     {"fd limit", flags.fd_limit},
        {"close-wait", flags.close_wait},     {"fd limit soon", flags.fd_limit_soon},
        {"hit fd limit", flags.hit_fd_limit}, {"hit file-max", flags.hit_file_max},
        {"out of ports", flags.out_of_ports},
    };
    std::string flag;
    for (const auto& warn : warn_words) {
        if (!warn.on) continue;
        // Only the first word gets the prefix: socket_hog with close_wait gives "WARN socket hog,
        // close-wait".
        flag += flag.empty() ? "WARN " : ", ";
        flag += warn.word;
    }
    // Growing is no warning, so alone it stands without "WARN"; after a warn word it follows as ",
    // growing".
    if (flags.growing) flag += flag.empty() ? "growing" : ", growing";
    return flag;
}

// A container tool's id in a unit name ("docker-<64 hex digits>.scope") is
// shown by its first 12 digits, as those tools show it: every run of
// exactly 64 hexadecimal digits is cut so.
constexpr std::size_t container_id_digits = 64;
constexpr std::size_t container_id_shown = 12;

// Plain range tests need no locale and accept a negative char, so bytes of UTF-8 text simply count
// as no digit.
bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Walks the unit as alternating runs of hex digits and single other bytes. In "docker-<id>.scope"
// the letters d, c and e are short runs of their own and stay; the dash and the dot bound the id,
// so its run is exactly 64 long.
std::string cut_container_ids(std::string_view unit) {
    std::string cut;
    for (std::size_t at = 0; at < unit.size();) {
        std::size_t end = at;
        while (end < unit.size() && is_hex_digit(unit[end])) ++end;
        // An empty run means a byte that is no digit; copying it and stepping on is what keeps the
        // loop moving.
        if (end == at) {
            cut += unit[at++];
            continue;
        }
        const std::size_t run = end - at;
        // A run of 64 keeps its first 12 digits and drops 52; a run of 63 or 65 is copied whole.
        cut += unit.substr(at, run == container_id_digits ? container_id_shown : run);
        at = end;
    }
    return cut;
}

// The command line's arguments joined by single blanks, made safe for a
// terminal; "[name]" when there are none (a kernel thread, or a process
// whose main thread has exited).
std::string command_text(std::string_view cmdline, const char* name) {
    std::vector<std::string_view> arguments;
    split_cmdline(cmdline, arguments);
    // The name is cleaned before the brackets go on, and it is the only thing that tells such a
    // process apart in this column.
    if (arguments.empty()) return "[" + terminal_safe_text(name) + "]";
    std::string joined;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i > 0) joined += ' ';
        joined += arguments[i];
    }
    // Cleaning comes after joining, so the blanks between arguments also keep a cut-off UTF-8
    // sequence at the end of one argument from merging with the start of the next.
    return terminal_safe_text(joined);
}

void append_kind_columns(std::string& line, const ProcessRow& counts) {
    // The widths repeat those of TCP, UDP, UNIX and OTHER in both header lines; change them
    // together or the columns drift apart.
    line += string_printf(" %7d %7d %7d %7d", counts.kinds[kind_tcp], counts.kinds[kind_udp],
                          counts.kinds[kind_unix], counts.kinds[kind_other]);
}

void append_state_columns(std::string& line, const ProcessRow& counts) {
    const TcpColumns tcp = tcp_columns(counts.tcp_states);
    // The 10 and 9 are the lengths of "CLOSE-WAIT" and "OTHER-TCP", so the headings fit and the
    // numbers line up under them.
    line +=
        string_printf(" %7d %7d %10d %9d", tcp.listen, tcp.established, tcp.close_wait, tcp.other);
}

void append_trend_columns(std::string& line, const RowTrend& trend) {
    // Both cells depend on seen_before, so a process missing from the previous round shows "new"
    // twice even if its growth is not 0. The temporary strings live until the call ends, which
    // keeps their c_str() valid.
    line += string_printf(" %8s %8s", trend_text(trend.seen_before, trend.change).c_str(),
                          trend_text(trend.seen_before, trend.growth).c_str());
}

// strnlen stops at the array's size, so a name that fills it without a closing NUL is not read
// past its end.
std::string name_text(const char* name, std::size_t size) {
    return terminal_safe_text(std::string_view(name, strnlen(name, size)));
}

// FLAG last, or, with a command column after it, padded to the table's widest flag.
void append_flag(std::string& line, const std::string& flag, TableColumns columns,
                 const std::string* command) {
    // Without a command column nothing follows the flag, so it needs no padding; a row with no
    // flag then ends in two blanks.
    if (!columns.cmdline) {
        line += string_printf("  %s", flag.c_str());
        return;
    }
    // The star takes its width from the int argument before the text. The header and the rows pass
    // the same flag_width, which makes COMMAND start at one position throughout the table.
    line += string_printf("  %-*s ", columns.flag_width, flag.c_str());
    if (command != nullptr) line += *command; // whole: a command line may be longer than a line
}

// What a watch's catcher saw of the row this round; nothing without one.
RefusedCalls row_refusals(TableColumns columns, const RowTrend* trend) {
    // Needs the trend and fails columns and a trend; otherwise a default RefusedCalls lets the
    // callers read the causes without a null check.
    return columns.trend && columns.fails && trend != nullptr ? trend->refused : RefusedCalls{};
}

// Called twice for a row when there is a command column: once to measure the widest flag and once
// to print. It does not read flag_width, so it can run before that width is known, but both calls
// need the same other arguments or the padding is wrong.
std::string row_flag(const ProcessRow& row, int warn_threshold, TableColumns columns,
                     const RowTrend* trend) {
    const RefusedCalls refused = row_refusals(columns, trend);
    RowFlags flags;
    flags.socket_hog = row.sockets >= warn_threshold;
    flags.fd_limit = columns.limits && near_fd_limit(row);
    flags.close_wait = columns.states && close_wait_warned(row);
    flags.hit_fd_limit = refused.by_cause[refusal_emfile] > 0;
    flags.hit_file_max = refused.by_cause[refusal_enfile] > 0;
    // Two causes share one flag: no free local address or port, and one already in use.
    flags.out_of_ports =
        refused.by_cause[refusal_eaddrnotavail] > 0 || refused.by_cause[refusal_eaddrinuse] > 0;
    // fd_limit must be settled above, since it suppresses this flag. The projection counts from 0
    // to 599 seconds; no_full_in is -1 and so fails the first test.
    if (columns.limits && columns.full_in && columns.trend && trend != nullptr)
        flags.fd_limit_soon = !flags.fd_limit && trend->full_in_seconds >= 0 &&
                              trend->full_in_seconds < fd_limit_soon_seconds;
    flags.growing = columns.trend && trend != nullptr && trend->growing;
    return flag_text(flags);
}

// Sockets and CLOSE-WAIT are judged on the group's sums, so members that are each below the
// threshold can flag it together: three with 40 sockets reach a threshold of 100. Descriptor
// limits belong to one process, so there the worst member decides.
std::string group_flag(const GroupRow& group, int warn_threshold, TableColumns columns,
                       const RowTrend* trend) {
    RowFlags flags;
    flags.socket_hog = group.total.sockets >= warn_threshold;
    flags.fd_limit = columns.limits && near_fd_limit(group.worst);
    flags.close_wait = columns.states && close_wait_warned(group.total);
    flags.growing = columns.trend && trend != nullptr && trend->growing;
    return flag_text(flags);
}

// An owner or command that was not found leaves its views empty, which the row shows as "-" or
// "[name]". The command is a view of the string row_command points at, so the record must not
// outlive that string.
RowWho row_who(const CensusResult& result, const ProcessRow& row) {
    RowWho who;
    if (const RowOwner* owner = row_owner(result, row)) {
        who.user = owner->user;
        who.unit = cgroup_unit(owner->cgroup);
    }
    if (const std::string* command = row_command(result, row)) who.command = *command;
    return who;
}

// Row and trend are matched by rank alone, so trends must be in the order of the shown rows.
// Without a watch, or past the end of its trends, the result is null and callers have to test for
// it.
const RowTrend* trend_at(const WatchView* watch, std::size_t i) {
    return watch != nullptr && i < watch->trends.size() ? &watch->trends[i] : nullptr;
}

// The growing processes the rows leave out: the first few, then how many more.
void append_also_growing(const WatchView& watch, std::vector<std::string>& lines) {
    const std::vector<GrowingProcess>& growing = watch.also_growing;
    for (std::size_t i = 0; i < growing.size() && i < also_lines_shown; ++i)
        lines.push_back(also_growing_line(growing[i]));
    // With 8 growing processes, five get a line and this one says "also growing: 3 more"; with
    // exactly five it is left out.
    if (growing.size() > also_lines_shown)
        lines.push_back(string_printf("also growing: %zu more", growing.size() - also_lines_shown));
}

void append_host_files(const CensusResult& result, const ReportRequest& request,
                       std::vector<std::string>& lines) {
    if (!request.limits) return;
    std::string host = host_files_line(result.host_files);
    // An empty text means the host's numbers were unusable; the check keeps a blank line out of
    // the report.
    if (!host.empty()) lines.push_back(std::move(host));
}

void append_selftest(const CensusResult& result, const ReportRequest& request,
                     std::vector<std::string>& lines) {
    if (request.selftest)
        lines.push_back(
            string_printf("selftest: ranked %zu processes \xE2\x80\x94 OK", result.rows.size()));
}

void append_group_table(const CensusResult& result, const ReportRequest& request,
                        std::vector<std::string>& lines, const WatchView* watch) {
    // The braces fill kinds, limits and trend by position, so reordering the fields of
    // TableColumns would silently switch on other columns. The remaining fields keep their
    // defaults: groups have no FAILS, FULL-IN, owner or command column.
    TableColumns columns{request.kinds, request.limits, watch != nullptr};
    columns.states = request.states;
    lines.push_back(group_header_line(columns));
    const std::size_t shown = shown_group_count(result, request.top);
    long long shown_sockets = 0;
    if (shown == 0) lines.push_back("(no process holds any sockets)");
    for (std::size_t i = 0; i < shown; ++i) {
        // Here i is the group's rank, so a watch over groups must supply one trend per shown group
        // in the same order.
        lines.push_back(
            group_row_line(result.groups[i], request.warn, columns, trend_at(watch, i)));
        shown_sockets += result.groups[i].total.sockets;
    }
    // The first number counts all groups, the other two only the shown ones, so the line tells how
    // much the table leaves out.
    lines.push_back(
        group_summary_line(result.groups.size(), static_cast<int>(shown), shown_sockets));
    append_selftest(result, request, lines);
}

} // namespace

// Adds its pieces under the same conditions and in the same order as census_row_line; a new column
// needs its piece at the same place in both, with the same width.
std::string census_header_line(TableColumns columns) {
    std::string line = string_printf("%-8s %-22s", "PID", "PROCESS");
    if (columns.owner) line += string_printf(" %-12s %-28s", "USER", "UNIT");
    line += string_printf(" %8s", "SOCKETS");
    if (columns.trend) line += string_printf(" %8s %8s", "CHANGE", "GROWTH");
    if (columns.fails) line += string_printf(" %6s", "FAILS");
    if (columns.kinds) line += string_printf(" %7s %7s %7s %7s", "TCP", "UDP", "UNIX", "OTHER");
    if (columns.states)
        line += string_printf(" %7s %7s %10s %9s", "LISTEN", "ESTAB", "CLOSE-WAIT", "OTHER-TCP");
    if (columns.limits) line += string_printf(" %8s %8s", "FDS", "LIMIT");
    if (columns.limits && columns.full_in) line += string_printf(" %7s", "FULL-IN");
    // Passed in every case, since append_flag ignores it when there is no command column.
    const std::string command = "COMMAND";
    append_flag(line, "FLAG", columns, &command);
    return line;
}

std::string census_row_line(const ProcessRow& row, int warn_threshold, TableColumns columns,
                            const RowTrend* trend, const RowWho* who) {
    std::string line =
        string_printf("%-8d %-22s", row.pid, name_text(row.name, sizeof row.name).c_str());
    // Stands in when the caller gives no owner record, so the code below can read shown without
    // null checks. It has to be declared first, because shown may refer to it until the line is
    // done.
    const RowWho none;
    const RowWho& shown = who != nullptr ? *who : none;
    if (columns.owner) {
        const std::string user = shown.user.empty() ? "-" : terminal_safe_text(shown.user);
        // The id is cut before padding, so the 28 columns hold the short form. The width only
        // pads: a longer unit stays whole and pushes the rest of its row to the right.
        const std::string unit =
            terminal_safe_text(cut_container_ids(shown.unit.empty() ? "-" : shown.unit));
        line += string_printf(" %-12s %-28s", user.c_str(), unit.c_str());
    }
    line += string_printf(" %8d", row.sockets);
    if (columns.trend && trend != nullptr) append_trend_columns(line, *trend);
    // Unlike the trend columns, this cell is printed even when trend is null, so the row stays
    // aligned with the header.
    if (columns.fails)
        line += string_printf(" %6s",
                              std::to_string(refused_total(row_refusals(columns, trend))).c_str());
    if (columns.kinds) append_kind_columns(line, row);
    if (columns.states) append_state_columns(line, row);
    if (columns.limits) {
        // The limit is made into text first, so that "-" can stand right-aligned in the same
        // column as the numbers.
        const std::string limit =
            row.fd_limit == no_fd_limit ? "-" : string_printf("%lld", row.fd_limit);
        line += string_printf(" %8d %8s", row.fds, limit.c_str());
    }
    // Asks for more than the header does: a row without a trend gets no FULL-IN cell, which is one
    // reason why watch columns need a trend for each row.
    if (columns.limits && columns.full_in && columns.trend && trend != nullptr)
        line += string_printf(" %7s", full_in_text(row, trend->full_in_seconds).c_str());
    const std::string command = columns.cmdline ? command_text(shown.command, row.name) : "";
    append_flag(line, row_flag(row, warn_threshold, columns, trend), columns, &command);
    return line;
}

std::string census_summary_line(std::size_t processes, int shown, long long shown_sockets) {
    return string_printf("%zu processes hold sockets; top %d hold %lld of them.", processes, shown,
                         shown_sockets);
}

// The noun follows the limit, not the number in use: 1 of 64 still reads "descriptors". The limit
// is printed as a plain number with no "-" for no_fd_limit, so pass only rows that have one.
std::string near_limit_line(const ProcessRow& row) {
    return string_printf("also near the fd limit: %d %s, %d of %s", row.pid,
                         name_text(row.name, sizeof row.name).c_str(), row.fds,
                         counted(row.fd_limit, "descriptor", "descriptors").c_str());
}

std::string host_files_line(const HostFiles& files) {
    // A negative open count or a maximum of 0 or less gives no line; the second test also guards
    // the division below.
    if (files.open < 0 || files.max <= 0) return {};
    // The maximum can be close to the largest long long, where open * 100 would overflow 64 bits;
    // the products are therefore taken in 128 bits.
    const __int128 open = files.open;
    const long long percent = static_cast<long long>(open * 100 / files.max);
    // Compares products rather than the rounded percentage. With a maximum of 9000, 8100 open
    // files are exactly 90 % and give no WARN, while 8101 still print as 90% but do.
    return string_printf("host: %lld of %lld open files (%lld%%)%s", files.open, files.max, percent,
                         open * 10 > static_cast<__int128>(files.max) * 9 ? " WARN" : "");
}

// Must match group_row_line piece by piece. WORST takes the place of LIMIT, because the limits of
// several processes have no useful sum.
std::string group_header_line(TableColumns columns) {
    std::string line = string_printf("%-28s %6s %8s", "GROUP", "PROCS", "SOCKETS");
    if (columns.trend) line += string_printf(" %8s %8s", "CHANGE", "GROWTH");
    if (columns.kinds) line += string_printf(" %7s %7s %7s %7s", "TCP", "UDP", "UNIX", "OTHER");
    if (columns.states)
        line += string_printf(" %7s %7s %10s %9s", "LISTEN", "ESTAB", "CLOSE-WAIT", "OTHER-TCP");
    if (columns.limits) line += string_printf(" %8s %6s", "FDS", "WORST");
    return line + string_printf("  %s", "FLAG");
}

std::string group_row_line(const GroupRow& group, int warn_threshold, TableColumns columns,
                           const RowTrend* trend) {
    // The key is cleaned like a process name; one longer than 28 bytes is not cut and shifts its
    // row.
    std::string line = string_printf("%-28s %6d %8d", terminal_safe_text(group.key).c_str(),
                                     group.processes, group.total.sockets);
    if (columns.trend && trend != nullptr) append_trend_columns(line, *trend);
    if (columns.kinds) append_kind_columns(line, group.total);
    if (columns.states) append_state_columns(line, group.total);
    if (columns.limits) {
        // A negative percentage means there is none to show, and becomes "-".
        const int worst = worst_fd_percent(group);
        const std::string worst_text = worst < 0 ? "-" : string_printf("%d%%", worst);
        line += string_printf(" %8d %6s", group.total.fds, worst_text.c_str());
    }
    return line + string_printf("  %s", group_flag(group, warn_threshold, columns, trend).c_str());
}

// Each half chooses its verb by its own count: 5 groups with one shown gives "5 groups hold
// sockets; top 1 holds 12 of them."
std::string group_summary_line(std::size_t groups, int shown, long long shown_sockets) {
    return string_printf("%zu %s sockets; top %d %s %lld of them.", groups,
                         groups == 1 ? "group holds" : "groups hold", shown,
                         shown == 1 ? "holds" : "hold", shown_sockets);
}

void append_table(const CensusResult& result, const ReportRequest& request,
                  std::vector<std::string>& lines, const WatchView* watch) {
    // Groups take a path of their own, which leaves out the near-limit, also growing, also failing
    // and host lines even when their options are set.
    if (result.group_by != GroupKey::none) {
        append_group_table(result, request, lines, watch);
        return;
    }
    const bool watching = watch != nullptr;
    // Filled by position: kinds, limits, trend, fails, full_in. The last three need a watch, so a
    // single census with request.fails set still gets no FAILS column.
    TableColumns columns{request.kinds, request.limits, watching, request.fails && watching,
                         watching && watch->full_in};
    columns.owner = request.owner;
    columns.cmdline = request.cmdline;
    columns.states = request.states;
    const std::size_t shown = shown_row_count(result, request.top);
    // The width has to be final before the header is built, since the header pads FLAG with it
    // too. It starts at 4, and one "WARN socket hog" row raises it to 15.
    if (columns.cmdline)
        for (std::size_t i = 0; i < shown; ++i)
            columns.flag_width = std::max(
                columns.flag_width,
                static_cast<int>(
                    row_flag(result.rows[i], request.warn, columns, trend_at(watch, i)).size()));
    lines.push_back(census_header_line(columns));
    long long shown_sockets = 0;
    if (shown == 0) lines.push_back("(no process holds any sockets)");
    for (std::size_t i = 0; i < shown; ++i) {
        const ProcessRow& row = result.rows[i];
        // Made afresh for each row and handed over by address; the line is a finished string by
        // the time the record goes away.
        const RowWho who = row_who(result, row);
        lines.push_back(census_row_line(row, request.warn, columns, trend_at(watch, i), &who));
        shown_sockets += row.sockets;
    }
    if (watching) append_also_growing(*watch, lines);
    if (request.limits) {
        const std::vector<const ProcessRow*> near = near_limit_unshown(result, shown);
        // Stops after five like the growing processes, but with no line for how many more there
        // are.
        for (std::size_t i = 0; i < near.size() && i < also_lines_shown; ++i)
            lines.push_back(near_limit_line(*near[i]));
    }
    // columns.fails can only be true with a watch, so watch is not null here; also_failing is
    // optional and has its own test.
    if (columns.fails && watch->also_failing != nullptr)
        for (const FailingProcess& process : *watch->also_failing)
            lines.push_back(also_failing_line(process));
    lines.push_back(
        census_summary_line(result.rows.size(), static_cast<int>(shown), shown_sockets));
    // The host's line comes after the summary, and the selftest line, if asked for, ends the
    // table.
    append_host_files(result, request, lines);
    append_selftest(result, request, lines);
}
