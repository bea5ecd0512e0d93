// Including a light skeleton that bpftool wrote: skel_internal.h, the
// helpers every light skeleton calls, adapted to the libbpf headers
// installed. Include this, then the skeletons; C only, as they are.
#pragma once

#include <bpf/skel_internal.h>

// bpftool 7.1 (Debian 12) writes calls that pass a map's value size and
// entry count to three helpers where libbpf 1.1's skel_internal.h takes the
// mapped size alone; the build defines FDC_SKEL_HELPERS_TAKE_ENTRIES when
// the installed header already takes both. The macros pick the adapter by
// the number of arguments, so a bpftool that writes the older calls works too.
#ifndef FDC_SKEL_HELPERS_TAKE_ENTRIES
static inline void fdc_free_map_data(void* data, __u64 address, size_t value_size, __u32 entries) {
    skel_free_map_data(data, address, value_size * entries);
}
static inline void* fdc_prep_map_data(const void* value, size_t value_size, __u32 entries,
                                      size_t data_size) {
    return skel_prep_map_data(value, value_size * entries, data_size);
}
static inline void* fdc_finalize_map_data(__u64* initial_value, size_t value_size, __u32 entries,
                                          int flags, int fd) {
    return skel_finalize_map_data(initial_value, value_size * entries, flags, fd);
}
#define FDC_FIFTH(a, b, c, d, e, ...) e
#define FDC_SIXTH(a, b, c, d, e, f, ...) f
#define skel_free_map_data(...)                                                                    \
    FDC_FIFTH(__VA_ARGS__, fdc_free_map_data, skel_free_map_data, 0)(__VA_ARGS__)
#define skel_prep_map_data(...)                                                                    \
    FDC_FIFTH(__VA_ARGS__, fdc_prep_map_data, skel_prep_map_data, 0)(__VA_ARGS__)
#define skel_finalize_map_data(...)                                                                \
    FDC_SIXTH(__VA_ARGS__, fdc_finalize_map_data, skel_finalize_map_data, 0)(__VA_ARGS__)
#endif
