// What ranks the rows of a census: the sort keys, one table of them. A key
// compares the values a row is ranked by, largest first, and equal values
// are ordered by pid, as the socket count always was. A key that reads the
// descriptor limits implies them; one that reads the growth needs a watch,
// which alone knows it. Anything ranked (a process, or a set of them) is
// ranked through the same values, so a new kind of row fills RankValues and
// takes the same keys.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "app/scan/census_result.h"

// the keys

enum class RowOrder { sockets, fds, headroom, growth };

// "sockets", "fds", "headroom" or "growth"; false for anything else.
bool parse_row_order(const std::string& word, RowOrder& order);
// The key reads descriptors against limits: the census must read limits.
bool row_order_needs_limits(RowOrder order);
// The key reads the growth since a watch's first round.
bool row_order_needs_watch(RowOrder order);

// ranking

// What a row is ranked by.
struct RankValues {
    long long sockets = 0;
    long long fds = 0;
    long long fd_limit = no_fd_limit; // headroom: fds / fd_limit; none ranks last
    long long growth = 0;             // since the watch first saw it
    int pid = 0;                      // equal values: the lower first
};

// The indices of values in rank order under order, into ranked.
void rank_indices(const std::vector<RankValues>& values, RowOrder order,
                  std::vector<std::size_t>& ranked);
// What a ranking works in, kept by a caller that ranks every round so that
// it allocates only while the rows grow.
struct RankScratch {
    std::vector<RankValues> values;
    std::vector<ProcessRow> before; // the rows in the scan's order
};

// Ranks rows, as a scan ranked them (by sockets), under order instead;
// growth, when given, holds each row's growth. With ranked given, ranked[i]
// is the position row i had before: what a caller ranks alongside follows.
void rank_rows_by(std::vector<ProcessRow>& rows, RowOrder order,
                  const std::vector<int>* growth = nullptr,
                  std::vector<std::size_t>* ranked = nullptr, RankScratch* scratch = nullptr);
// Ranks groups, as grouping ranked them (by sockets, equal counts by key),
// under order instead: fds by the group's descriptors, headroom by its
// worst process's share of its limit, growth by growth[i] when given; equal
// values keep the groups' order. ranked as for rank_rows_by.
void rank_groups_by(std::vector<GroupRow>& groups, RowOrder order,
                    const std::vector<int>* growth = nullptr,
                    std::vector<std::size_t>* ranked = nullptr);
