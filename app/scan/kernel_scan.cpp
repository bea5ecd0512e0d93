// The kernel scan's user-space half: load the socket count program
// (app/scan/bpf/socket_count.bpf.c) through app/scan/bpf/scan_loader.h, read each
// walk's records into a KernelScanResult, and turn a refusal into a status
// and a reason.
//
// Cost: loading verifies and relocates the program in the kernel (a few
// milliseconds, once per scanner). A walk is one iterator descriptor read to
// its end in 64 KiB reads, a few records per read call's worth of tables,
// then one pass over the records that keeps one per thread group
// (app/scan/kernel_groups.h); nothing is allocated per descriptor, and the result
// only grows past its largest earlier size.
#include "app/scan/kernel_scan.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#ifdef FDC_KERNEL_SCAN_BUILT
#include "app/scan/bpf/scan_loader.h"
#include "app/scan/bpf/scan_records.h"
#include "app/scan/kernel_groups.h"
#endif

namespace {

constexpr std::size_t read_size =
    std::size_t{64} * 1024; // at least the iterator's 32 KiB of output

KernelScanStatus fail(KernelScanStatus status, const std::string& why, std::string* reason) {
    if (reason != nullptr) *reason = why;
    return status;
}

#ifdef FDC_KERNEL_SCAN_BUILT

static_assert(kernel_protocol_slots == FDC_SCAN_PROTOCOLS + 1, "one more slot, for the unnamed");
static_assert(kernel_protocol_name_size == FDC_SCAN_NAME_SIZE);
static_assert(kernel_name_size == FDC_SCAN_COMM_SIZE);
static_assert(kernel_tcp_states == FDC_SCAN_STATES);
constexpr int unnamed_slot = FDC_SCAN_PROTOCOLS; // until the names are in

constexpr int cap_sys_admin = 21;
constexpr int cap_perfmon = 38; // Linux 5.8
constexpr int cap_bpf = 39;     // Linux 5.8

// Root, or CAP_BPF with CAP_PERFMON, in the effective set: what a tracing
// program needs. Checked first, so that a user without them costs no bpf call.
bool may_load_tracing_program() {
    __user_cap_header_struct header{};
    header.version = _LINUX_CAPABILITY_VERSION_3;
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &header, data) != 0) return false;
    auto has = [&](int cap) { return (data[cap / 32].effective >> (cap % 32) & 1U) != 0; };
    return has(cap_sys_admin) || (has(cap_bpf) && has(cap_perfmon));
}

bool kernel_before(int major, int minor, std::string& release) {
    utsname names{};
    if (uname(&names) != 0) return false;
    release = names.release;
    int got_major = 0, got_minor = 0;
    if (std::sscanf(names.release, "%d.%d", &got_major, &got_minor) != 2) return false;
    return got_major < major || (got_major == major && got_minor < minor);
}

// Lockdown in confidentiality mode takes kernel memory reads from BPF.
bool locked_down() {
    int fd = open("/sys/kernel/security/lockdown", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char text[128];
    ssize_t got = read(fd, text, sizeof text - 1);
    close(fd);
    if (got <= 0) return false;
    text[got] = '\0';
    return std::strstr(text, "[confidentiality]") != nullptr;
}

KernelScanStatus explain_refusal(int error, const char* step, std::string* reason) {
    std::string release;
    if (locked_down())
        return fail(kernel_scan_locked_down, "locked down (kernel lockdown: confidentiality)",
                    reason);
    if (kernel_before(5, 17, release))
        return fail(kernel_scan_too_old,
                    "kernel too old (Linux 5.17 or later needed, this is " + release + ")", reason);
    std::string what = std::string(step) + ": " + std::strerror(error);
    if (error == EPERM || error == EACCES)
        return fail(kernel_scan_no_privilege, "no privilege (the kernel refused: " + what + ")",
                    reason);
    if (error == ENOSYS) return fail(kernel_scan_failed, "no BPF in this kernel", reason);
    return fail(kernel_scan_failed, "the kernel refused the program (" + what + ")", reason);
}

// Reading one walk's records.
struct WalkReader {
    KernelScanResult& result;
    bool ended = false;
    int tables = 0;
    int tables_counted = -1; // from the end record
};

void add_process(WalkReader& walk, const fdc_process_record& record, const fdc_u32* counts) {
    KernelScanResult& result = walk.result;
    KernelProcess& process = result.processes.emplace_back();
    process.pid = record.pid;
    process.descriptors = static_cast<int>(record.descriptors);
    process.sockets = static_cast<int>(record.sockets);
    std::memcpy(process.name, record.comm, sizeof process.name - 1);
    static_assert(sizeof process.table == sizeof record.table);
    std::memcpy(&process.table, record.table, sizeof process.table);
    process.first_protocol = static_cast<int>(result.protocol_counts.size());
    for (fdc_u32 i = 0; i < record.protocols; ++i)
        if (counts[i] > 0)
            result.protocol_counts.push_back({static_cast<int>(i), static_cast<int>(counts[i])});
    if (record.unnamed_sockets > 0)
        result.protocol_counts.push_back({unnamed_slot, static_cast<int>(record.unnamed_sockets)});
    process.protocol_count =
        static_cast<int>(result.protocol_counts.size()) - process.first_protocol;
    ++walk.tables;
}

// The states of the process record just before it.
bool add_states(WalkReader& walk, const fdc_states_record& record) {
    if (walk.result.processes.empty()) return false;
    KernelProcess& process = walk.result.processes.back();
    for (int i = 0; i < kernel_tcp_states; ++i)
        process.tcp_states[i] = static_cast<int>(record.sockets_by_state[i]);
    return true;
}

void add_name(KernelScanResult& result, const fdc_protocol_record& record) {
    char* name = result.protocol_names[record.protocol];
    std::memcpy(name, record.name, kernel_protocol_name_size - 1);
    name[kernel_protocol_name_size - 1] = '\0';
    if (static_cast<int>(record.protocol) >= result.protocol_name_count)
        result.protocol_name_count = static_cast<int>(record.protocol) + 1;
}

void add_end(WalkReader& walk, const fdc_end_record& record) {
    KernelScanResult& result = walk.result;
    result.unshared_tables = static_cast<int>(record.unshared_tables);
    result.unshared_descriptors = static_cast<int>(record.unshared_descriptors);
    result.unshared_sockets = static_cast<int>(record.unshared_sockets);
    walk.tables_counted = static_cast<int>(record.tables_counted);
    walk.ended = true;
}

// Takes the whole records at the front of data; returns the bytes taken, or
// SIZE_MAX for a record that makes no sense.
std::size_t take_records(WalkReader& walk, const char* data, std::size_t size) {
    std::size_t at = 0;
    while (at + sizeof(fdc_u32) <= size) {
        fdc_u32 kind = 0;
        std::memcpy(&kind, data + at, sizeof kind);
        std::size_t left = size - at;
        if (kind == fdc_record_process) {
            fdc_process_record record;
            if (left < sizeof record) break;
            std::memcpy(&record, data + at, sizeof record);
            if (record.protocols > FDC_SCAN_PROTOCOLS) return SIZE_MAX;
            std::size_t whole = sizeof record + record.protocols * sizeof(fdc_u32);
            if (left < whole) break;
            fdc_u32 counts[FDC_SCAN_PROTOCOLS];
            std::memcpy(counts, data + at + sizeof record, record.protocols * sizeof(fdc_u32));
            add_process(walk, record, counts);
            at += whole;
        } else if (kind == fdc_record_protocol) {
            fdc_protocol_record record;
            if (left < sizeof record) break;
            std::memcpy(&record, data + at, sizeof record);
            if (record.protocol >= FDC_SCAN_PROTOCOLS) return SIZE_MAX;
            add_name(walk.result, record);
            at += sizeof record;
        } else if (kind == fdc_record_states) {
            fdc_states_record record;
            if (left < sizeof record) break;
            std::memcpy(&record, data + at, sizeof record);
            if (!add_states(walk, record)) return SIZE_MAX;
            at += sizeof record;
        } else if (kind == fdc_record_end) {
            fdc_end_record record;
            if (left < sizeof record) break;
            std::memcpy(&record, data + at, sizeof record);
            add_end(walk, record);
            at += sizeof record;
        } else {
            return SIZE_MAX;
        }
    }
    return at;
}

// Once every name is in: the unnamed slot moves to the first free index,
// and a name that never came reads as unnamed too.
void settle_names(KernelScanResult& result) {
    int unnamed = -1;
    for (KernelProtocolCount& count : result.protocol_counts) {
        if (count.protocol != unnamed_slot) continue;
        if (unnamed < 0) unnamed = result.protocol_name_count++;
        count.protocol = unnamed;
    }
    for (int i = 0; i < result.protocol_name_count; ++i)
        if (result.protocol_names[i][0] == '\0' || i == unnamed)
            std::strcpy(result.protocol_names[i], kernel_unnamed_protocol);
}

// Reads the walk at fd to its end; false with *reason when it breaks off.
bool read_walk(int fd, std::vector<char>& buffer, WalkReader& walk, std::string* reason) {
    std::size_t kept = 0;
    for (;;) {
        ssize_t got = read(fd, buffer.data() + kept, buffer.size() - kept);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got < 0) {
            (void)fail(kernel_scan_failed, std::string("walk: ") + std::strerror(errno), reason);
            return false;
        }
        if (got == 0) break;
        std::size_t size = kept + static_cast<std::size_t>(got);
        std::size_t taken = take_records(walk, buffer.data(), size);
        if (taken == SIZE_MAX) {
            (void)fail(kernel_scan_failed, "walk: a record that makes no sense", reason);
            return false;
        }
        kept = size - taken;
        std::memmove(buffer.data(), buffer.data() + taken, kept);
    }
    if (!walk.ended || kept != 0 || walk.tables != walk.tables_counted) {
        (void)fail(kernel_scan_failed, "walk: records lost or cut off", reason);
        return false;
    }
    return true;
}

#endif // FDC_KERNEL_SCAN_BUILT

void clear_result(KernelScanResult& result) {
    result.processes.clear();
    result.protocol_counts.clear();
    result.protocol_name_count = 0;
    std::memset(result.protocol_names, 0, sizeof result.protocol_names);
    result.unshared_tables = 0;
    result.unshared_descriptors = 0;
    result.unshared_sockets = 0;
    result.repeated_tables = 0;
}

} // namespace

KernelScanner::~KernelScanner() {
    close_kernel_scanner(*this);
}

#ifdef FDC_KERNEL_SCAN_BUILT

KernelScanStatus open_kernel_scanner(KernelScanner& scanner, std::string* reason, bool protocols,
                                     bool states) {
    close_kernel_scanner(scanner);
    if (!may_load_tracing_program())
        return fail(kernel_scan_no_privilege,
                    "no privilege (needs root, or CAP_BPF and CAP_PERFMON)", reason);
    if (access("/sys/kernel/btf/vmlinux", R_OK) != 0)
        return fail(kernel_scan_no_btf, "no BTF (the kernel has no /sys/kernel/btf/vmlinux)",
                    reason);
    const char* step = "";
    int err = fdc_scan_program_load(&scanner.program, protocols ? 1 : 0, &step, nullptr, 0);
    if (err < 0) return explain_refusal(-err, step, reason);
    fdc_scan_program_want_states(scanner.program, states ? 1 : 0);
    scanner.buffer.resize(read_size);
    return kernel_scan_ok;
}

KernelScanStatus run_kernel_scan(KernelScanner& scanner, KernelScanResult& result, bool protocols,
                                 std::string* reason) {
    clear_result(result);
    if (scanner.program == nullptr) return fail(kernel_scan_failed, "not loaded", reason);
    int fd = fdc_scan_program_walk(scanner.program, protocols ? 1 : 0);
    if (fd < 0) return fail(kernel_scan_failed, std::string("walk: ") + std::strerror(-fd), reason);
    WalkReader walk{result};
    bool whole = read_walk(fd, scanner.buffer, walk, reason);
    close(fd);
    if (!whole) {
        clear_result(result);
        return kernel_scan_failed;
    }
    keep_one_process_per_group(result, scanner.group_slots);
    settle_names(result);
    return kernel_scan_ok;
}

void close_kernel_scanner(KernelScanner& scanner) {
    fdc_scan_program_free(scanner.program);
    scanner.program = nullptr;
}

#else // the kernel scan was configured out

KernelScanStatus open_kernel_scanner(KernelScanner& scanner, std::string* reason, bool protocols,
                                     bool states) {
    (void)protocols;
    (void)states;
    close_kernel_scanner(scanner);
    return fail(kernel_scan_not_built, "not built in (configured with FDC_KERNEL_SCAN=OFF)",
                reason);
}

KernelScanStatus run_kernel_scan(KernelScanner& scanner, KernelScanResult& result, bool protocols,
                                 std::string* reason) {
    (void)scanner;
    (void)protocols;
    clear_result(result);
    return fail(kernel_scan_not_built, "not built in (configured with FDC_KERNEL_SCAN=OFF)",
                reason);
}

void close_kernel_scanner(KernelScanner& scanner) {
    scanner.program = nullptr;
}

#endif
