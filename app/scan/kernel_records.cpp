// A walk numbers its protocols as it meets them and writes their names at
// its end, after the process records that count by those numbers. So the
// counts of a walk stay under the walk's numbers until its names have come,
// then take the result's: a name keeps the number the first walk to meet it
// gave it, so one walk of every task keeps its own numbers. A result holds
// FDC_SCAN_PROTOCOLS names; the sockets of any further name count as
// unnamed, as do those of a number whose name never came.
//
// Cost: a walk is read in 64 KiB reads and taken record by record from the
// buffer; the reading stops at the end record, so a walk of one small
// process is one read. Renumbering looks each of a walk's names up once.
#include "app/scan/kernel_records.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "app/scan/bpf/scan_records.h"

namespace {

static_assert(kernel_protocol_slots == FDC_SCAN_PROTOCOLS + 1, "one more slot, for the unnamed");
static_assert(kernel_protocol_name_size == FDC_SCAN_NAME_SIZE);
static_assert(kernel_name_size == FDC_SCAN_COMM_SIZE);
static_assert(kernel_tcp_states == FDC_SCAN_STATES);
static_assert(kernel_walk_read_size >= std::size_t{32} * 1024, "the iterator's output per read");

constexpr int unnamed_slot = FDC_SCAN_PROTOCOLS; // until settle_protocol_names
// Reads that found the kernel without the walk's state for the moment: the
// program asks for the same object again, and the read fails with EAGAIN.
constexpr int most_empty_reads = 1000;

bool fail(const std::string& why, std::string* reason) {
    if (reason != nullptr) *reason = why;
    return false;
}

// Reading one walk's records.
struct WalkReader {
    KernelScanResult& result;
    std::size_t first_count = 0; // the walk's first entry of result.protocol_counts
    char names[FDC_SCAN_PROTOCOLS][kernel_protocol_name_size] = {}; // by the walk's numbers
    bool named[FDC_SCAN_PROTOCOLS] = {};
    bool ended = false;
    bool stated = true; // the last process has its states, or needs none: none came yet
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
    walk.stated = false;
}

// The TCP states of the walk's process record just before; false when
// there is none, or it has its states already.
bool add_states(WalkReader& walk, const fdc_states_record& record) {
    if (walk.tables == 0 || walk.stated) return false;
    KernelProcess& process = walk.result.processes.back();
    for (int i = 0; i < kernel_tcp_states; ++i)
        process.tcp_states[i] = static_cast<int>(record.sockets_by_state[i]);
    walk.stated = true;
    return true;
}

void add_name(WalkReader& walk, const fdc_protocol_record& record) {
    char* name = walk.names[record.protocol];
    std::memcpy(name, record.name, kernel_protocol_name_size - 1);
    name[kernel_protocol_name_size - 1] = '\0';
    walk.named[record.protocol] = name[0] != '\0';
}

void add_end(WalkReader& walk, const fdc_end_record& record) {
    KernelScanResult& result = walk.result;
    result.unshared_tables += static_cast<int>(record.unshared_tables);
    result.unshared_descriptors += static_cast<int>(record.unshared_descriptors);
    result.unshared_sockets += static_cast<int>(record.unshared_sockets);
    walk.tables_counted = static_cast<int>(record.tables_counted);
    walk.ended = true;
}

// Takes the whole records at the front of data, up to the end record;
// returns the bytes taken, or SIZE_MAX for a record that makes no sense.
std::size_t take_records(WalkReader& walk, const char* data, std::size_t size) {
    std::size_t at = 0;
    while (!walk.ended && at + sizeof(fdc_u32) <= size) {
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
            add_name(walk, record);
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

// The result's number for name, a new one while there are free ones, else
// the unnamed slot.
int result_number(KernelScanResult& result, const char* name) {
    for (int i = 0; i < result.protocol_name_count; ++i)
        if (std::strcmp(result.protocol_names[i], name) == 0) return i;
    if (result.protocol_name_count >= FDC_SCAN_PROTOCOLS) return unnamed_slot;
    const int number = result.protocol_name_count++;
    std::memcpy(result.protocol_names[number], name, kernel_protocol_name_size);
    return number;
}

// The walk's counts, from first on, from the walk's numbers to the result's.
void renumber_walk(WalkReader& walk) {
    KernelScanResult& result = walk.result;
    int numbers[FDC_SCAN_PROTOCOLS];
    for (int i = 0; i < FDC_SCAN_PROTOCOLS; ++i)
        numbers[i] = walk.named[i] ? result_number(result, walk.names[i]) : unnamed_slot;
    for (std::size_t i = walk.first_count; i < result.protocol_counts.size(); ++i) {
        KernelProtocolCount& count = result.protocol_counts[i];
        if (count.protocol != unnamed_slot) count.protocol = numbers[count.protocol];
    }
}

// One read, through EINTR and a bounded run of EAGAIN; what read returns.
ssize_t read_some(int fd, char* data, std::size_t size) {
    for (int empty = 0;;) {
        const ssize_t got = read(fd, data, size);
        if (got >= 0) return got;
        if (errno == EINTR) continue;
        if (errno != EAGAIN || ++empty > most_empty_reads) return got;
    }
}

} // namespace

bool read_kernel_walk(int fd, std::vector<char>& buffer, KernelScanResult& result,
                      std::string* reason) {
    if (buffer.size() < kernel_walk_read_size) buffer.resize(kernel_walk_read_size);
    WalkReader walk{result};
    walk.first_count = result.protocol_counts.size();
    std::size_t kept = 0;
    while (!walk.ended) {
        const ssize_t got = read_some(fd, buffer.data() + kept, buffer.size() - kept);
        if (got < 0) return fail(std::string("walk: ") + std::strerror(errno), reason);
        if (got == 0) break;
        const std::size_t size = kept + static_cast<std::size_t>(got);
        const std::size_t taken = take_records(walk, buffer.data(), size);
        if (taken == SIZE_MAX) return fail("walk: a record that makes no sense", reason);
        kept = size - taken;
        std::memmove(buffer.data(), buffer.data() + taken, kept);
    }
    if (!walk.ended || kept != 0 || walk.tables != walk.tables_counted)
        return fail("walk: records lost or cut off", reason);
    renumber_walk(walk);
    return true;
}

void add_kernel_result(KernelScanResult& into, const KernelScanResult& from) {
    int numbers[kernel_protocol_slots];
    for (int i = 0; i < from.protocol_name_count; ++i)
        numbers[i] = result_number(into, from.protocol_names[i]);
    const int offset = static_cast<int>(into.protocol_counts.size());
    for (KernelProtocolCount count : from.protocol_counts) {
        if (count.protocol != unnamed_slot) count.protocol = numbers[count.protocol];
        into.protocol_counts.push_back(count);
    }
    for (KernelProcess process : from.processes) {
        process.first_protocol += offset;
        into.processes.push_back(process);
    }
    into.unshared_tables += from.unshared_tables;
    into.unshared_descriptors += from.unshared_descriptors;
    into.unshared_sockets += from.unshared_sockets;
    into.repeated_tables += from.repeated_tables;
}

void settle_protocol_names(KernelScanResult& result) {
    int unnamed = -1;
    for (KernelProtocolCount& count : result.protocol_counts) {
        if (count.protocol != unnamed_slot) continue;
        if (unnamed < 0) {
            unnamed = result.protocol_name_count++;
            std::strcpy(result.protocol_names[unnamed], kernel_unnamed_protocol);
        }
        count.protocol = unnamed;
    }
}

void clear_kernel_result(KernelScanResult& result) {
    result.processes.clear();
    result.protocol_counts.clear();
    result.protocol_name_count = 0;
    std::memset(result.protocol_names, 0, sizeof result.protocol_names);
    result.unshared_tables = 0;
    result.unshared_descriptors = 0;
    result.unshared_sockets = 0;
    result.repeated_tables = 0;
}
