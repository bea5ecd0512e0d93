// The scan choice's auto rule: when the kernel scan pays for its load.
#include <gtest/gtest.h>

#include "app/scan/scan_choice.h"

// The auto rule on the shapes the bench measured, on eight and two walk
// workers: an idle host walks, a busier one goes to the kernel, later with
// --kinds (whose program takes longer to load), and a loaded program stays.
TEST(CensusScan, AutoWeighsTheOpenFilesPerWalkWorker) {
    struct Case {
        long files;
        int workers;
        bool kinds, loaded, kernel;
    };
    const Case cases[] = {
        {1600, 8, false, false, false}, // idle
        {8600, 8, false, false, true},  // 60 x 100
        {8600, 8, true, false, false},  // 60 x 100 with --kinds
        {25000, 8, true, false, true},  // 200 x 100 with --kinds
        {1600, 2, false, false, true},  // idle, two processors
        {-1, 1, false, false, false},   // no file-nr: not the kernel's /proc
        {100, 8, false, true, true},    // a watch's later rounds
    };
    for (const Case& c : cases)
        EXPECT_EQ(kernel_scan_pays(c.files, c.workers, c.kinds, c.loaded), c.kernel)
            << c.files << " files, " << c.workers << " workers, kinds " << c.kinds;
}

// The kernel scan's form on the shapes the bench measured: by process from
// about 250 open files per task, with more than one walk worker.
TEST(CensusScan, KernelScanWalksByProcessWhereTablesAreBig) {
    struct Case {
        long files, tasks;
        int workers;
        bool by_process;
    };
    const Case cases[] = {
        {105000, 350, 8, true},  // 50 x 2000
        {105000, 350, 2, true},  // 50 x 2000, two processors
        {105000, 350, 1, false}, // one processor
        {27000, 450, 8, false},  // 200 x 100
        {46000, 2250, 8, false}, // 2000 x 5
        {21000, 250, 8, false},  // 1 x 19900
        {2500, 10, 8, true},     // a few big tables
        {2500, 0, 8, false},     // no task count
        {-1, 350, 8, false},     // no file-nr
    };
    for (const Case& c : cases)
        EXPECT_EQ(kernel_walks_by_process(c.files, c.tasks, c.workers), c.by_process)
            << c.files << " files, " << c.tasks << " tasks, " << c.workers << " workers";
}
