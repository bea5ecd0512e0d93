/*
 * Tells which BPF objects a process holds, whether they still exist, and whether an exit-tracing
 * program can be loaded. Ids are gathered from the process's fdinfo files while it still runs,
 * then looked up in the kernel by number, once or repeatedly until none answers. Separately, a
 * function name is searched for in the kernel's BTF data, and the type id found becomes the target
 * of a minimal program. The two halves share only the thin system call wrapper.
 */
#include "tests/support/bpf_objects.h"

#include <dirent.h>
#include <linux/bpf.h>
#include <linux/btf.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "tests/support/run.h"

namespace {

// The C library has no wrapper for this call, so it goes through syscall; failure is -1 with errno
// set.
long bpf(int command, bpf_attr& attr) {
    return syscall(SYS_bpf, command, &attr, sizeof attr);
}

// The number after "key:\t" in text, or 0.
unsigned field(const std::string& text, const char* key) {
    // The newline in front ties the key to the start of a line, so a longer key that ends the same
    // way does not match. Callers must therefore put a newline before the first line of the text.
    const std::size_t at = text.find(std::string("\n") + key + ":\t");
    if (at == std::string::npos) return 0;
    // The 3 covers the newline, colon and tab: for map_id, 6 + 3 = 9 characters are skipped before
    // the number. stoul stops at the first character that is not a digit.
    return static_cast<unsigned>(std::stoul(text.substr(at + std::strlen(key) + 3)));
}

// True while the kernel has the object: it hands out a descriptor for its id.
bool alive(int command, unsigned id, __u32 bpf_attr::*field_of_id) {
    bpf_attr attr{};
    // The member pointer selects which id of the union is filled, and must fit the command.
    attr.*field_of_id = id;
    const long fd = bpf(command, attr);
    if (fd < 0) return false;
    // The lookup's descriptor is itself a reference that would keep the object in existence, so it
    // is closed at once.
    close(static_cast<int>(fd));
    return true;
}

// The type id of the function `name` in the kernel's BTF, or 0.
__u32 btf_function_id(const char* name) {
    const std::string btf = read_file("/sys/kernel/btf/vmlinux");
    btf_header header{};
    if (btf.size() < sizeof header) return 0;
    std::memcpy(&header, btf.data(), sizeof header);
    // Both section offsets count from the end of the header, whose length is taken from the data
    // itself.
    const char* types = btf.data() + header.hdr_len + header.type_off;
    const char* strings = btf.data() + header.hdr_len + header.str_off;
    // Each type's size after its fixed part, by kind (include/uapi/linux/btf.h).
    auto trailing = [](const btf_type& type) -> std::size_t {
        const unsigned vlen = BTF_INFO_VLEN(type.info);
        switch (BTF_INFO_KIND(type.info)) {
        case BTF_KIND_INT:
        case BTF_KIND_VAR:
        case BTF_KIND_DECL_TAG:
            return 4;
        case BTF_KIND_ARRAY:
            return sizeof(btf_array);
        case BTF_KIND_STRUCT:
        case BTF_KIND_UNION:
            return vlen * sizeof(btf_member);
        case BTF_KIND_ENUM:
            return vlen * sizeof(btf_enum);
        case BTF_KIND_FUNC_PROTO:
            return vlen * sizeof(btf_param);
        case BTF_KIND_DATASEC:
            return vlen * sizeof(btf_var_secinfo);
        case BTF_KIND_ENUM64:
            return vlen * sizeof(btf_enum64);
        default:
            return 0;
        }
    };
    // Records carry no id: a type's id is its position, counted from 1 because 0 stands for void.
    __u32 id = 1;
    for (std::size_t at = 0; at + sizeof(btf_type) <= header.type_len; ++id) {
        btf_type type{};
        // Copied out rather than read in place, since the bytes of a string need not be aligned
        // for the struct.
        std::memcpy(&type, types + at, sizeof type);
        if (BTF_INFO_KIND(type.info) == BTF_KIND_FUNC &&
            std::strcmp(strings + type.name_off, name) == 0)
            return id;
        // Records vary in length, so a wrong size for one kind would misread all that follow. A
        // struct with three members takes 12 + 3 * 12 = 48 bytes.
        at += sizeof type + trailing(type);
    }
    return 0;
}

} // namespace

BpfObjectIds bpf_objects_held(pid_t pid) {
    BpfObjectIds ids;
    const std::string fdinfo = "/proc/" + std::to_string(pid) + "/fdinfo";
    DIR* dir = opendir(fdinfo.c_str());
    // A directory that cannot be opened gives the same empty result as a process without BPF
    // objects.
    if (dir == nullptr) return ids;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        // An object held through two descriptors is listed twice, and is then also counted twice.
        const std::string text = "\n" + read_file(fdinfo + "/" + entry->d_name);
        // A link's lines name its program too, so links are told first.
        if (const unsigned link = field(text, "link_id"))
            ids.links.push_back(link);
        else if (const unsigned map = field(text, "map_id"))
            ids.maps.push_back(map);
        else if (const unsigned program = field(text, "prog_id"))
            ids.programs.push_back(program);
    }
    closedir(dir);
    return ids;
}

int bpf_objects_alive(const BpfObjectIds& ids) {
    int count = 0;
    for (unsigned id : ids.programs) count += alive(BPF_PROG_GET_FD_BY_ID, id, &bpf_attr::prog_id);
    for (unsigned id : ids.maps) count += alive(BPF_MAP_GET_FD_BY_ID, id, &bpf_attr::map_id);
    for (unsigned id : ids.links) count += alive(BPF_LINK_GET_FD_BY_ID, id, &bpf_attr::link_id);
    return count;
}

bool wait_until_bpf_objects_gone(const BpfObjectIds& ids, int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // The check comes before the clock, so an empty set succeeds at once and even a zero time-out
    // gets one look.
    while (bpf_objects_alive(ids) > 0) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

int try_function_exit(const char* function) {
    const __u32 target = btf_function_id(function);
    if (target == 0) return ENOENT;
    const bpf_insn program[] = {
        {BPF_ALU64 | BPF_MOV | BPF_K, BPF_REG_0, 0, 0, 0}, // r0 = 0
        {BPF_JMP | BPF_EXIT, 0, 0, 0, 0},                  // return r0
    };
    static const char license[] = "GPL";
    bpf_attr attr{};
    attr.prog_type = BPF_PROG_TYPE_TRACING;
    attr.expected_attach_type = BPF_TRACE_FEXIT;
    attr.insns = reinterpret_cast<__u64>(program);
    attr.insn_cnt = 2;
    attr.license = reinterpret_cast<__u64>(license);
    // A tracing program is bound to its target when it is loaded, so the kernel judges the
    // function here without any attaching.
    attr.attach_btf_id = target;
    const long fd = bpf(BPF_PROG_LOAD, attr);
    if (fd < 0) return errno;
    // The program was never attached, so closing its only descriptor lets it go.
    close(static_cast<int>(fd));
    return 0;
}
