// A new thread starts on its creator's processor, and the scheduler may take
// longer than a whole scan to move it, so two workers often share one core
// while another idles. Each started worker therefore gets a processor of its
// own, away from the caller's; a placement the system refuses is dropped.
#include "app/scan/scan_workers.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>

namespace {

struct WorkerStart {
    const std::function<void(int)>* work = nullptr;
    int index = 0;
};

void* run_worker(void* argument) {
    const WorkerStart& start = *static_cast<WorkerStart*>(argument);
    (*start.work)(start.index);
    return nullptr;
}

// The processors this process may run on other than the caller's current
// one, at most max_scan_workers of them.
int other_processors(int (&cpus)[max_scan_workers]) {
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 0;
    int here = sched_getcpu();
    int count = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && count < max_scan_workers; ++cpu)
        if (CPU_ISSET(cpu, &allowed) && cpu != here) cpus[count++] = cpu;
    return count;
}

bool start_worker(pthread_t& thread, WorkerStart& start, const int* cpu) {
    if (cpu != nullptr) {
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(*cpu, &one);
        bool started = pthread_attr_setaffinity_np(&attributes, sizeof one, &one) == 0 &&
                       pthread_create(&thread, &attributes, run_worker, &start) == 0;
        pthread_attr_destroy(&attributes);
        if (started) return true;
    }
    return pthread_create(&thread, nullptr, run_worker, &start) == 0;
}

} // namespace

void run_scan_workers(int workers, const std::function<void(int)>& work,
                      const std::function<void(int)>& missing) {
    workers = std::clamp(workers, 1, max_scan_workers);
    int cpus[max_scan_workers];
    const int cpu_count = workers > 1 ? other_processors(cpus) : 0;
    WorkerStart starts[max_scan_workers];
    pthread_t threads[max_scan_workers];
    int started = 0;
    for (int i = 1; i < workers; ++i) {
        starts[i] = {&work, i};
        const int* cpu = cpu_count > 0 ? &cpus[(i - 1) % cpu_count] : nullptr;
        if (start_worker(threads[started], starts[i], cpu))
            ++started;
        else if (missing)
            missing(i);
    }
    work(0);
    for (int i = 0; i < started; ++i) pthread_join(threads[i], nullptr);
}

int workers_within_descriptors(int fd, int wanted, int each) {
    each = std::clamp(each, 1, max_descriptors_per_worker);
    const int needed = std::clamp(wanted, 1, max_scan_workers) * each;
    int taken[max_scan_workers * max_descriptors_per_worker];
    int count = 0;
    while (count < needed) {
        const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (copy < 0) break;
        taken[count++] = copy;
    }
    for (int i = 0; i < count; ++i) (void)close(taken[i]); // a duplicate: nothing to lose
    return std::max(1, count / each);
}
