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
