// The least a socket census can do: list the root with getdents64, open each
// <pid>/fd relative to the root's descriptor, list it, and readlinkat every
// link relative to the directory's descriptor. Nothing else: no names, no
// ranking. Prints "PID SOCKETS" for every process that holds a socket, in
// directory order, so its counts can be checked against every other tool.
//
//   census_floor [--threads N] [--share E] [ROOT]      (ROOT defaults to /proc)
//
// --share E asks whether one big descriptor directory can be read by several
// threads at once: a directory found to hold more than E entries is set
// aside, still open, and once every other process is done all threads call
// getdents64 on that one descriptor, each into its own buffer (the kernel
// hands every call the next batch), and readlinkat their own batches.
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t buffer_size = 32 * 1024;

// A directory set aside by --share: its descriptor, positioned after the
// batches already counted, and the index of its process.
struct SharedDir {
    int fd = -1;
    std::size_t index = 0;
};

struct Work {
    int root_fd = -1;
    std::vector<int> pids;
    std::vector<int> sockets;
    std::atomic<std::size_t> next{0};
    long share_above = -1; // -1: every directory is read by one thread
    std::mutex shared_mutex;
    std::vector<SharedDir> shared;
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

bool is_socket_entry(int fd, const dirent64& entry) {
    if (entry.d_type != DT_LNK && entry.d_type != DT_UNKNOWN) return false;
    char link[256];
    ssize_t got = readlinkat(fd, entry.d_name, link, sizeof link - 1);
    return got >= 8 && std::memcmp(link, "socket:[", 8) == 0;
}

// Counts the socket links of one process; with --share, a directory that
// proves big is left open in work.shared with its count so far.
int count_sockets(Work& work, std::size_t index, char* buffer) {
    char path[32];
    std::snprintf(path, sizeof path, "%d/fd", work.pids[index]);
    int fd = openat(work.root_fd, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    int sockets = 0;
    long entries = 0;
    for (;;) {
        ssize_t got = getdents64(fd, buffer, buffer_size);
        if (got <= 0) break;
        for (ssize_t at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
            at += entry->d_reclen;
            ++entries;
            if (is_socket_entry(fd, *entry)) ++sockets;
        }
        if (work.share_above >= 0 && entries > work.share_above) {
            std::lock_guard<std::mutex> lock(work.shared_mutex);
            work.shared.push_back({fd, index});
            return sockets;
        }
    }
    close(fd);
    return sockets;
}

void worker(Work& work) {
    alignas(dirent64) static thread_local char buffer[buffer_size];
    for (;;) {
        std::size_t i = work.next.fetch_add(1, std::memory_order_relaxed);
        if (i >= work.pids.size()) return;
        work.sockets[i] = count_sockets(work, i, buffer);
    }
}

// One thread's part of a shared directory: batches until the directory ends.
void read_shared(const SharedDir& dir, std::atomic<int>& sockets) {
    alignas(dirent64) static thread_local char buffer[buffer_size];
    int counted = 0;
    for_each_entry(dir.fd, buffer, [&](const dirent64& entry) {
        if (is_socket_entry(dir.fd, entry)) ++counted;
    });
    sockets.fetch_add(counted, std::memory_order_relaxed);
}

// With `spread`, each started thread is moved to a processor of its own away
// from the caller's: left alone it starts on the caller's processor and may
// stay there for the whole directory.
template <typename Job>
void run_threads(int threads, bool spread, Job job) {
    std::vector<int> cpus;
    cpu_set_t allowed;
    int here = sched_getcpu();
    if (spread && sched_getaffinity(0, sizeof allowed, &allowed) == 0)
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &allowed) && cpu != here) cpus.push_back(cpu);
    std::vector<std::thread> started;
    for (int i = 1; i < threads; ++i) {
        started.emplace_back(job);
        if (cpus.empty()) continue;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpus[static_cast<std::size_t>(i - 1) % cpus.size()], &one);
        pthread_setaffinity_np(started.back().native_handle(), sizeof one, &one);
    }
    job();
    for (std::thread& thread : started) thread.join();
}

} // namespace

int main(int argc, char** argv) {
    Work work;
    int threads = 1;
    const char* root = "/proc";
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) {
            threads = std::atoi(argv[++i]);
            if (threads < 1 || threads > 256) {
                std::fprintf(stderr, "census_floor: --threads wants 1..256\n");
                return 2;
            }
        } else if (std::strcmp(argv[i], "--share") == 0 && i + 1 < argc) {
            work.share_above = std::atol(argv[++i]);
            if (work.share_above < 0) {
                std::fprintf(stderr, "census_floor: --share wants an entry count\n");
                return 2;
            }
        } else if (argv[i][0] != '-') {
            root = argv[i];
        } else {
            std::fprintf(stderr, "usage: census_floor [--threads N] [--share E] [ROOT]\n");
            return 2;
        }
    }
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

    run_threads(threads, false, [&] { worker(work); });
    for (const SharedDir& dir : work.shared) {
        std::atomic<int> sockets{0};
        run_threads(threads, true, [&] { read_shared(dir, sockets); });
        work.sockets[dir.index] += sockets.load();
        close(dir.fd);
    }

    static char out[1 << 16];
    std::setvbuf(stdout, out, _IOFBF, sizeof out);
    for (std::size_t i = 0; i < work.pids.size(); ++i)
        if (work.sockets[i] > 0) std::printf("%d %d\n", work.pids[i], work.sockets[i]);
    return 0;
}
