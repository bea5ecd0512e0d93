// Whose sockets, through the real binary against real children: USER and
// UNIT for children of two real users (one of them by its effective uid
// alone, one without a name) in real cgroups the test makes, the groups by
// user and unit over them, the command line with hostile arguments, the
// filters and what they leave the unreadable note, both scans alike, and
// the groups' sums, thresholds and machine formats.
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/report/string_printf.h"
#include "app/scan/kernel_scan.h"
#include "tests/support/decoders.h"
#include "tests/support/fake_proc.h"
#include "tests/support/gui_process.h"
#include "tests/support/held_child.h"
#include "tests/support/kernel_children.h"
#include "tests/support/run.h"
#include "tests/support/socket_child.h"
#include "tests/support/steered_child.h"
#include "tests/support/test_cgroup.h"

namespace {

constexpr uid_t nobody = 65534;

// A uid no password database on a test host names.
uid_t nameless_uid() {
    uid_t uid = 54321;
    while (getpwuid(uid) != nullptr) ++uid;
    return uid;
}

// In the child: takes the name, then the real and effective uid and gid
// (-1 keeps them; the saved ones follow when real and effective agree), then `sockets` sockets
// (pairs). A process whose uid changed is no longer dumpable; dumpable puts that back, so that the
// user it became may read its descriptors.
bool become(const char* name, int real, int effective, int sockets, bool dumpable = false) {
    if (prctl(PR_SET_NAME, name) != 0 || setgroups(0, nullptr) != 0) return false;
    const auto id = [](int value) { return static_cast<uid_t>(value); };
    // A saved id left at 0 would keep every other user out of its descriptors.
    const int saved = real == effective ? effective : -1;
    if (effective >= 0 && (setresgid(id(real), id(effective), id(saved)) != 0 ||
                           setresuid(id(real), id(effective), id(saved)) != 0))
        return false;
    if (dumpable && prctl(PR_SET_DUMPABLE, 1) != 0) return false;
    return make_socket_pairs(sockets);
}

RunResult census(std::vector<std::string> words, RunOptions options = console_env()) {
    return run_fdcensus(words_with(every_row, words), options);
}

// Runs words with each scan and expects the same whole output of both.
void expect_both_scans(const std::vector<std::string>& words, const std::string& out,
                       const std::string& err = "") {
    for (const char* scan : {"proc", "kernel"}) {
        SCOPED_TRACE(std::string(scan) + " " + testing::PrintToString(words));
        const RunResult run = census(words_with({"--scan", scan}, words));
        EXPECT_EQ(run.out, out);
        EXPECT_EQ(run.err, err);
        EXPECT_EQ(run.exit_code, 0);
    }
}

std::string owner_row(pid_t pid, const char* name, const std::string& user, const std::string& unit,
                      int sockets) {
    return string_printf("%-8d %-22s %-12s %-28s %8d  ", pid, name, user.c_str(), unit.c_str(),
                         sockets);
}

std::string group_row(const std::string& key, int processes, int sockets) {
    return string_printf("%-28s %6d %8d  ", key.c_str(), processes, sockets);
}

const std::string group_header = "GROUP                         PROCS  SOCKETS  FLAG";

} // namespace

// Four children: root, nobody, root turned nobody by its effective uid
// alone (the real one stays 0), and a uid without a name; two in a service
// directory, two in a container scope whose name holds 64 hex digits.
TEST(WhoseOwner, RealUsersInRealCgroupsShowTheirUserAndUnit) {
    const std::string service = "fdctest-" + std::to_string(getpid()) + ".service";
    std::string id;
    while (id.size() < 64) id += string_printf("%08x", static_cast<unsigned>(getpid()));
    const std::string scope = "docker-" + id + ".scope";
    const std::string scope_cut = "docker-" + id.substr(0, 12) + ".scope";
    const int nameless = static_cast<int>(nameless_uid());
    const std::string nameless_text = std::to_string(nameless);

    TestCgroup service_group, scope_group;
    std::string error;
    ASSERT_TRUE(service_group.create(service, &error)) << error;
    ASSERT_TRUE(scope_group.create(scope, &error)) << error;
    HeldChild a, b, c, d;
    ASSERT_TRUE(a.start_holding([] { return become("own-a", -1, -1, 4); }));
    ASSERT_TRUE(b.start_holding([] { return become("own-b", nobody, nobody, 6); }));
    ASSERT_TRUE(c.start_holding([] { return become("own-c", 0, nobody, 2); }));
    ASSERT_TRUE(d.start_holding([nameless] { return become("own-d", nameless, nameless, 2); }));
    for (pid_t pid : {a.pid, b.pid}) ASSERT_TRUE(service_group.add(pid, &error)) << error;
    for (pid_t pid : {c.pid, d.pid}) ASSERT_TRUE(scope_group.add(pid, &error)) << error;

    const std::vector<std::string> ours = {"--name", "own-*"};
    expect_both_scans(words_with({"--owner"}, ours),
                      "PID      PROCESS                USER         UNIT                          "
                      "SOCKETS  FLAG\n" +
                          owner_row(b.pid, "own-b", "nobody", service, 6) + "\n" +
                          owner_row(a.pid, "own-a", "root", service, 4) + "\n" +
                          owner_row(std::min(c.pid, d.pid), c.pid < d.pid ? "own-c" : "own-d",
                                    c.pid < d.pid ? "nobody" : nameless_text, scope_cut, 2) +
                          "\n" +
                          owner_row(std::max(c.pid, d.pid), c.pid < d.pid ? "own-d" : "own-c",
                                    c.pid < d.pid ? nameless_text : "nobody", scope_cut, 2) +
                          "\n4 processes hold sockets; top 4 hold 14 of them.\n");
    expect_both_scans(words_with({"--group", "user"}, ours),
                      group_header + "\n" + group_row("nobody", 2, 8) + "\n" +
                          group_row("root", 1, 4) + "\n" + group_row(nameless_text, 1, 2) +
                          "\n3 groups hold sockets; top 3 hold 14 of them.\n");
    // The unit is the group's key whole, as JSON gives it.
    expect_both_scans(words_with({"--group", "unit"}, ours),
                      group_header + "\n" + group_row(service, 2, 10) + "\n" +
                          group_row(scope, 2, 4) +
                          "\n2 groups hold sockets; top 2 hold 14 of them.\n");

    const RunResult json = census(words_with({"--owner", "--json"}, ours));
    ASSERT_EQ(json.exit_code, 0) << json.err;
    const struct {
        pid_t pid;
        std::string want;
    } rows[] = {
        {a.pid, "0 root " + service + " " + service_group.path},
        {b.pid, "65534 nobody " + service + " " + service_group.path},
        {c.pid, "65534 nobody " + scope + " " + scope_group.path},
        {d.pid, nameless_text + " " + nameless_text + " " + scope + " " + scope_group.path},
    };
    for (const auto& row : rows)
        EXPECT_EQ(jq(json.out, ".rows[] | select(.pid == " + std::to_string(row.pid) +
                                   ") | \"\\(.uid) \\(.user) \\(.unit) \\(.cgroup)\""),
                  row.want + "\n");
    EXPECT_EQ(jq(json.out, "[.rows[0] | keys_unsorted[]] | join(\" \")"),
              "pid name uid user unit cgroup sockets warn\n");

    // The labels a fleet can sum by, as promtool takes them.
    const RunResult prometheus = census(words_with({"--owner", "--prometheus"}, ours));
    ASSERT_EQ(prometheus.exit_code, 0) << prometheus.err;
    expect_promtool_accepts(prometheus.out);
    EXPECT_NE(prometheus.out.find("\nfdcensus_process_sockets{pid=\"" + std::to_string(c.pid) +
                                  "\",name=\"own-c\",user=\"nobody\",unit=\"" + scope + "\"} 2\n"),
              std::string::npos)
        << prometheus.out;
}

namespace {

// A holder (tests/programs/socket_holder.cpp) of `sockets` sockets whose
// command line holds a blank, an empty argument, an escape sequence and
// bytes that are not UTF-8; its shell child writes the ready byte, after the
// sockets are made. Closing the release pipe ends them both.
const std::vector<std::string> hostile_arguments = {SOCKET_HOLDER_BINARY,
                                                    "2",
                                                    "/bin/sh",
                                                    "-c",
                                                    "printf r >&3; read _",
                                                    "holder",
                                                    "has space",
                                                    "",
                                                    "esc\x1b[31mred",
                                                    "bad\xff\xfeutf8"};

bool start_hostile_holder(HeldChild& child) {
    return child.start([](int ready, int release) {
        if (dup2(release, 0) != 0 || dup2(ready, 3) != 3) _exit(3);
        std::vector<char*> argv;
        for (const std::string& argument : hostile_arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    });
}

} // namespace

TEST(WhoseCmdline, ArgumentsAreShownSafeAndGivenWhole) {
    HeldChild holder, gone_leader;
    ASSERT_TRUE(start_hostile_holder(holder));
    ASSERT_TRUE(gone_leader.start(exited_leader_holder(4, 2)));
    ASSERT_TRUE(wait_for_exited_leader(gone_leader.pid));
    const std::vector<std::string> both = {"--pid", std::to_string(holder.pid), "--pid",
                                           std::to_string(gone_leader.pid)};

    // FLAG is padded to the widest flag, so that COMMAND starts in one column.
    const RunResult run = census(words_with({"--cmdline", "--warn", "4"}, both));
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::vector<std::string> lines = split_lines(run.out);
    ASSERT_EQ(lines.size(), 4u) << run.out;
    const std::string leader_name = line_fields(lines[1])[1];
    EXPECT_EQ(lines[0], "PID      PROCESS                 SOCKETS  FLAG            COMMAND");
    EXPECT_EQ(lines[1],
              string_printf("%-8d %-22s %8d  %-15s [%s]", gone_leader.pid, leader_name.c_str(), 4,
                            "WARN socket hog", leader_name.c_str()));
    EXPECT_EQ(lines[2],
              string_printf("%-8d %-22s %8d  %-15s %s 2 /bin/sh -c printf r >&3; read _ holder "
                            "has space  esc?[31mred bad??utf8",
                            holder.pid, "fdc-holder", 2, "", SOCKET_HOLDER_BINARY));

    // JSON gives the arguments as they are, but for bytes that are not UTF-8.
    const RunResult json = census(words_with({"--cmdline", "--json"}, both));
    ASSERT_EQ(json.exit_code, 0) << json.err;
    EXPECT_EQ(jq(json.out,
                 ".rows[] | select(.pid == " + std::to_string(holder.pid) + ") | .cmdline", "-c"),
              std::string("[\"") + SOCKET_HOLDER_BINARY +
                  "\",\"2\",\"/bin/sh\",\"-c\",\"printf r >&3; read _\",\"holder\",\"has "
                  "space\",\"\",\"esc\\u001b[31mred\",\"bad\xef\xbf\xbd\xef\xbf\xbdutf8\"]\n");
    EXPECT_EQ(jq(json.out,
                 ".rows[] | select(.pid == " + std::to_string(gone_leader.pid) + ") | .cmdline",
                 "-c"),
              "[]\n");
    EXPECT_EQ(jq(json.out, "[.rows[0] | keys_unsorted[]] | join(\" \")"),
              "pid name cmdline sockets warn\n");
}

namespace {

// A name of this test process's own: "flt-a.<pid>", so that the children of
// a test run beside it do not pass its filters.
std::string flt(const char* name) {
    return std::string(name) + "." + std::to_string(getpid());
}

struct FilterChildren {
    HeldChild a, b, c; // flt-a as root with 2 sockets, flt-b and flt-c as nobody with 4 and 6

    bool start() {
        const std::string names[] = {flt("flt-a"), flt("flt-b"), flt("flt-c")};
        return a.start_holding([&] { return become(names[0].c_str(), -1, -1, 2); }) &&
               b.start_holding([&] { return become(names[1].c_str(), nobody, nobody, 4, true); }) &&
               c.start_holding([&] { return become(names[2].c_str(), nobody, nobody, 6, true); });
    }
};

std::string plain_row(pid_t pid, const char* name, int sockets) {
    return string_printf("%-8d %-22s %8d  \n", pid, name, sockets);
}

const std::string plain_header = "PID      PROCESS                 SOCKETS  FLAG\n";

} // namespace

// Repeats of a word are "or", different words "and"; the summary counts the
// processes that pass, and both scans agree.
TEST(WhoseFilters, RepeatsWidenAndWordsNarrowInBothScans) {
    FilterChildren children;
    ASSERT_TRUE(children.start());
    const std::string a = plain_row(children.a.pid, flt("flt-a").c_str(), 2);
    const std::string b = plain_row(children.b.pid, flt("flt-b").c_str(), 4);
    const std::string c = plain_row(children.c.pid, flt("flt-c").c_str(), 6);
    const std::string pid_a = std::to_string(children.a.pid);
    const std::string pid_b = std::to_string(children.b.pid);
    const std::string pid_c = std::to_string(children.c.pid);
    const std::string none = "(no process holds any sockets)\n";
    const struct {
        std::vector<std::string> words;
        std::string rows;
        std::string summary;
    } cases[] = {
        {{"--name", flt("flt-*")}, c + b + a, "3 processes hold sockets; top 3 hold 12 of them."},
        {{"--name", flt("flt-a"), "--name", flt("flt-c")},
         c + a,
         "2 processes hold sockets; top 2 hold 8 of them."},
        {{"--user", "nobody", "--name", flt("flt-*")},
         c + b,
         "2 processes hold sockets; top 2 hold 10 of them."},
        {{"--user", "root", "--user", "65534", "--name", flt("flt-?")},
         c + b + a,
         "3 processes hold sockets; top 3 hold 12 of them."},
        {{"--pid", pid_a, "--pid", pid_c, "--pid", pid_a},
         c + a,
         "2 processes hold sockets; top 2 hold 8 of them."},
        {{"--pid", pid_a, "--user", "nobody"},
         none,
         "0 processes hold sockets; top 0 hold 0 of them."},
        {{"--name", flt("flt-[bc]"), "--pid", pid_a, "--pid", pid_b},
         b,
         "1 processes hold sockets; top 1 hold 4 of them."},
        {{"--name", flt("flt-*"), "--top", "1"},
         c,
         "3 processes hold sockets; top 1 hold 6 of them."},
    };
    for (const auto& row : cases)
        expect_both_scans(row.words, plain_header + row.rows + row.summary + "\n");

    // A thread's id names no process, for either scan.
    HeldChild threaded;
    ASSERT_TRUE(threaded.start_holding([] {
        std::thread([] { pause(); }).detach();
        return make_socket_pairs(2);
    }));
    std::string tid;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(threaded.pid) + "/task"))
        if (task.path().filename() != std::to_string(threaded.pid)) tid = task.path().filename();
    ASSERT_FALSE(tid.empty());
    expect_both_scans({"--pid", tid},
                      plain_header + none + "0 processes hold sockets; top 0 hold 0 of them.\n");

    // The kernel scan walks the named processes alone where the kernel
    // walks processes soundly, and leaves them to the walk elsewhere.
    std::string kernel;
    const std::string said = kernel_walks_processes(&kernel)
                                 ? "(--scan kernel; by process: the named processes alone)\n"
                                 : "fdcensus: scan: proc (--pid: the named processes alone; " +
                                       kernel + ", by process from 6.12)\n";
    const RunResult verbose = census({"--scan", "kernel", "--verbose", "--pid", pid_c});
    EXPECT_EQ(verbose.out, plain_header + c + "1 processes hold sockets; top 1 hold 6 of them.\n");
    EXPECT_TRUE(verbose.err.ends_with(said)) << verbose.err;
}

// As nobody, flt-a (root's) cannot be read: it is unreadable for a census
// that would count it, and nothing at all for one that leaves it out.
TEST(WhoseFilters, AProcessLeftOutIsNotUnreadable) {
    FilterChildren children;
    ASSERT_TRUE(children.start());
    RunOptions as_nobody = console_env();
    as_nobody.as_user = nobody;
    const std::string unreadable =
        "fdcensus: 1 process could not be read (permission denied); its sockets are not counted\n";
    const std::string b = plain_row(children.b.pid, flt("flt-b").c_str(), 4);
    const std::string c = plain_row(children.c.pid, flt("flt-c").c_str(), 6);
    const struct {
        std::vector<std::string> words;
        std::string out, err;
    } cases[] = {
        {{"--name", flt("flt-*")},
         plain_header + c + b + "2 processes hold sockets; top 2 hold 10 of them.\n",
         unreadable},
        {{"--name", flt("flt-b")},
         plain_header + b + "1 processes hold sockets; top 1 hold 4 of them.\n",
         ""},
        {{"--user", "nobody", "--name", flt("flt-*")},
         plain_header + c + b + "2 processes hold sockets; top 2 hold 10 of them.\n",
         ""},
        {{"--pid", std::to_string(children.a.pid)},
         plain_header + "(no process holds any sockets)\n" +
             "0 processes hold sockets; top 0 hold 0 of them.\n",
         unreadable},
        {{"--pid", std::to_string(children.b.pid)},
         plain_header + b + "1 processes hold sockets; top 1 hold 4 of them.\n",
         ""},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(testing::PrintToString(row.words));
        const RunResult run = census(words_with({"--scan", "proc"}, row.words), as_nobody);
        EXPECT_EQ(run.out, row.out);
        EXPECT_EQ(run.err, row.err);
        EXPECT_EQ(run.exit_code, 0);
    }
}

namespace {

// In the child: the name, a soft descriptor limit of 100, the sockets (TCP
// and UDP with mixed, else UNIX pairs), then descriptors up to `total`.
bool hold_for_group(const char* name, int unix_sockets, bool mixed, int total) {
    rlimit limit{};
    if (prctl(PR_SET_NAME, name) != 0 || getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    limit.rlim_cur = 100;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    if (mixed && (!open_tcp_trio() || socket(AF_INET, SOCK_DGRAM, 0) < 0)) return false;
    if (!make_socket_pairs(unix_sockets)) return false;
    while (open_descriptor_count() < total)
        if (open("/dev/null", O_RDONLY | O_CLOEXEC) < 0) return false;
    return open_descriptor_count() == total;
}

// The numbers of a table line after its first `skip` fields, flag words left out.
std::vector<long long> numbers_of(const std::string& line, std::size_t skip) {
    std::vector<long long> numbers;
    const std::vector<std::string> fields = line_fields(line);
    for (std::size_t i = skip; i < fields.size(); ++i) {
        if (fields[i].find_first_not_of("0123456789") != std::string::npos) break;
        numbers.push_back(std::stoll(fields[i]));
    }
    return numbers;
}

} // namespace

// grp-x: 6 sockets of three kinds at 50 of 100 descriptors and 4 at 90 of
// 100, the threshold; grp-y: 2 at 89 of 100, one below it.
TEST(WhoseGroups, SumsAreTheMembersRowsAndFlagsMeetTheirThresholds) {
    HeldChild x1, x2, y1;
    ASSERT_TRUE(x1.start_holding([] { return hold_for_group("grp-x", 2, true, 50); }));
    ASSERT_TRUE(x2.start_holding([] { return hold_for_group("grp-x", 4, false, 90); }));
    ASSERT_TRUE(y1.start_holding([] { return hold_for_group("grp-y", 2, false, 89); }));
    const std::vector<std::string> ours = {"--name", "grp-*", "--kinds", "--limits"};

    // Each group's SOCKETS, TCP, UDP, UNIX, OTHER and FDS are its rows' sums.
    const RunResult rows = census(ours);
    ASSERT_EQ(rows.exit_code, 0) << rows.err;
    std::map<std::string, std::vector<long long>> sums;
    for (const std::string& line : split_lines(rows.out)) {
        const std::vector<std::string> fields = line_fields(line);
        if (fields.size() < 2 || fields[1].rfind("grp-", 0) != 0) continue;
        const std::vector<long long> numbers = numbers_of(line, 2); // SOCKETS ... FDS, LIMIT
        std::vector<long long>& sum = sums[fields[1]];
        sum.resize(6);
        for (std::size_t i = 0; i < 6; ++i) sum[i] += numbers.at(i);
    }
    ASSERT_EQ(sums.size(), 2u) << rows.out;
    const RunResult groups = census(words_with({"--group", "name"}, ours));
    ASSERT_EQ(groups.exit_code, 0) << groups.err;
    const std::vector<std::string> lines = split_lines(groups.out);
    ASSERT_EQ(lines.size(), 4u) << groups.out;
    for (const std::string& line : {lines[1], lines[2]}) {
        const std::vector<long long> numbers = numbers_of(line, 1); // PROCS SOCKETS ... FDS
        ASSERT_EQ(numbers.size(), 7u) << line;
        EXPECT_EQ(std::vector<long long>(numbers.begin() + 1, numbers.end()),
                  sums[line_fields(line)[0]])
            << line;
    }

    const std::string header = "GROUP                         PROCS  SOCKETS     TCP     UDP    "
                               "UNIX   OTHER      FDS  WORST  FLAG";
    const struct {
        const char* warn;
        const char* x_flag;
    } thresholds[] = {{"10", "WARN socket hog, fd limit"}, {"11", "WARN fd limit"}};
    for (const auto& threshold : thresholds) {
        SCOPED_TRACE(threshold.warn);
        expect_both_scans(words_with({"--group", "name", "--warn", threshold.warn}, ours),
                          header + "\n" +
                              string_printf("%-28s %6d %8d %7d %7d %7d %7d %8d %6s  %s\n", "grp-x",
                                            2, 10, 3, 1, 6, 0, 140, "90%", threshold.x_flag) +
                              string_printf("%-28s %6d %8d %7d %7d %7d %7d %8d %6s  \n", "grp-y", 1,
                                            2, 0, 0, 2, 0, 89, "89%") +
                              "2 groups hold sockets; top 2 hold 12 of them.\n");
    }

    const RunResult json = census(words_with({"--group", "name", "--json"}, ours));
    ASSERT_EQ(json.exit_code, 0) << json.err;
    EXPECT_EQ(jq(json.out, "[keys_unsorted[]] | join(\" \")"),
              "version time host top warn filters processes unreadable scan group_by shown "
              "shown_sockets rows\n");
    EXPECT_EQ(jq(json.out, ".group_by + \" \" + (.filters | tojson)"),
              "name {\"user\":[],\"name\":[\"grp-*\"],\"pid\":[]}\n");
    EXPECT_EQ(jq(json.out, ".rows", "-c"),
              "[{\"group\":\"grp-x\",\"processes\":2,\"sockets\":10,\"warn\":false,\"kinds\":{"
              "\"TCP\":3,\"UDP\":1,\"UNIX-STREAM\":6},\"fds\":140,\"worst_fd_ratio\":0.9,"
              "\"near_limit\":true},{\"group\":\"grp-y\",\"processes\":1,\"sockets\":2,\"warn\":"
              "false,\"kinds\":{\"UNIX-STREAM\":2},\"fds\":89,\"worst_fd_ratio\":0.89,\"near_"
              "limit\":false}]\n");

    // The groups' families take the place of the processes', after the duration.
    const RunResult prometheus = census(words_with({"--group", "name", "--prometheus"}, ours));
    ASSERT_EQ(prometheus.exit_code, 0) << prometheus.err;
    expect_promtool_accepts(prometheus.out);
    std::string families;
    std::string samples;
    for (const std::string& line : split_lines(prometheus.out)) {
        if (line.rfind("# TYPE ", 0) == 0) families += line_fields(line)[2] + " ";
        if (line.rfind("fdcensus_group_", 0) == 0) samples += line + "\n";
    }
    EXPECT_EQ(families, "fdcensus_processes_with_sockets fdcensus_unreadable_processes "
                        "fdcensus_census_duration_seconds fdcensus_group_sockets "
                        "fdcensus_group_processes fdcensus_group_worst_fd_ratio ");
    EXPECT_EQ(samples, "fdcensus_group_sockets{group_by=\"name\",group=\"grp-x\"} 10\n"
                       "fdcensus_group_sockets{group_by=\"name\",group=\"grp-y\"} 2\n"
                       "fdcensus_group_processes{group_by=\"name\",group=\"grp-x\"} 2\n"
                       "fdcensus_group_processes{group_by=\"name\",group=\"grp-y\"} 1\n"
                       "fdcensus_group_worst_fd_ratio{group_by=\"name\",group=\"grp-x\"} 0.9\n"
                       "fdcensus_group_worst_fd_ratio{group_by=\"name\",group=\"grp-y\"} 0.89\n");
}

// In a watch a group is followed by its key: its change and growth are the
// sums' over the rounds, whichever of its processes moved.
TEST(WhoseGroups, AWatchFollowsEachGroupByItsKey) {
    SteeredSocketChild first, second;
    ASSERT_TRUE(first.start(4));
    ASSERT_TRUE(second.start(6));
    GuiProcess watch;
    ASSERT_TRUE(
        start_gui_process(watch,
                          {FDCENSUS_BINARY, "--watch", "2", "--rounds", "3", "--group", "name",
                           "--pid", std::to_string(first.pid), "--pid", std::to_string(second.pid)},
                          {}));
    ASSERT_TRUE(watch.wait_for_out("watch: round 1 of 3, every 2s; ", 0, 60000)) << watch.err();
    ASSERT_TRUE(first.hold(8));
    ASSERT_TRUE(watch.wait_for_out("watch: round 2 of 3, every 2s; ", 0, 60000)) << watch.err();
    ASSERT_TRUE(second.hold(2));
    ASSERT_EQ(watch.wait_exit(60000), 0) << watch.err();

    std::string name = read_file("/proc/self/comm");
    name.pop_back();
    const std::string header =
        "GROUP                         PROCS  SOCKETS   CHANGE   GROWTH  FLAG\n";
    const auto round = [&](int number, int sockets, const char* change, const char* growth) {
        return header +
               string_printf("%-28s %6d %8d %8s %8s  \n", name.c_str(), 2, sockets, change,
                             growth) +
               string_printf("1 group holds sockets; top 1 holds %d of them.\n", sockets) +
               string_printf("watch: round %d of 3, every 2s; 0 growing, 0 of them shown\n",
                             number);
    };
    EXPECT_EQ(watch.out(), round(1, 10, "new", "new") + "\n" + round(2, 14, "+4", "+4") + "\n" +
                               round(3, 10, "-4", "0"));
}
