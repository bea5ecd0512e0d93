// The least a socket census can do: list the root with getdents64, open each
// <pid>/fd relative to the root's descriptor, list it, and readlinkat every
// link relative to the directory's descriptor. Nothing else: no names, no
// ranking. Prints "PID SOCKETS" for every process that holds a socket, in
// directory order, so its counts can be checked against every other tool.
//
//   census_floor [--threads N] [ROOT]      (ROOT defaults to /proc)
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t buffer_size = 32 * 1024;

struct Work {
    int root_fd = -1;
    std::vector<int> pids;
    std::vector<int> sockets;
    std::atomic<std::size_t> next{0};
};

template <typename Visit>
void for_each_entry(int fd, char* buffer, Visit&& visit) {
    for (;;) {
        ssize_t got = getdents64(fd, buffer, buffer_size);
        if (got <= 0) return;
        for (ssize_t at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
            at += entry->d_reclen;
            visit(*entry);
        }
    }
}

int count_sockets(int root_fd, int pid, char* buffer) {
    char path[32];
    std::snprintf(path, sizeof path, "%d/fd", pid);
    int fd = openat(root_fd, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    int sockets = 0;
    char link[256];
    for_each_entry(fd, buffer, [&](const dirent64& entry) {
        if (entry.d_type != DT_LNK && entry.d_type != DT_UNKNOWN) return;
        ssize_t got = readlinkat(fd, entry.d_name, link, sizeof link - 1);
        if (got >= 8 && std::memcmp(link, "socket:[", 8) == 0) ++sockets;
    });
    close(fd);
    return sockets;
}

void worker(Work& work) {
    alignas(dirent64) static thread_local char buffer[buffer_size];
    for (;;) {
        std::size_t i = work.next.fetch_add(1, std::memory_order_relaxed);
        if (i >= work.pids.size()) return;
        work.sockets[i] = count_sockets(work.root_fd, work.pids[i], buffer);
    }
}

} // namespace

int main(int argc, char** argv) {
    int threads = 1;
    const char* root = "/proc";
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) {
            threads = std::atoi(argv[++i]);
            if (threads < 1 || threads > 256) {
                std::fprintf(stderr, "census_floor: --threads wants 1..256\n");
                return 2;
            }
        } else if (argv[i][0] != '-') {
            root = argv[i];
        } else {
            std::fprintf(stderr, "usage: census_floor [--threads N] [ROOT]\n");
            return 2;
        }
    }
    Work work;
    work.root_fd = open(root, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (work.root_fd < 0) {
        std::perror(root);
        return 1;
    }
    alignas(dirent64) static char buffer[buffer_size];
    for_each_entry(work.root_fd, buffer, [&](const dirent64& entry) {
        if (entry.d_name[0] >= '0' && entry.d_name[0] <= '9')
            work.pids.push_back(std::atoi(entry.d_name));
    });
    work.sockets.assign(work.pids.size(), 0);

    std::vector<std::thread> started;
    for (int i = 1; i < threads; ++i) started.emplace_back(worker, std::ref(work));
    worker(work);
    for (std::thread& thread : started) thread.join();

    static char out[1 << 16];
    std::setvbuf(stdout, out, _IOFBF, sizeof out);
    for (std::size_t i = 0; i < work.pids.size(); ++i)
        if (work.sockets[i] > 0) std::printf("%d %d\n", work.pids[i], work.sockets[i]);
    return 0;
}
