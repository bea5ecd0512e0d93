// Which processes a census counts: the --user, --name and --pid words. A
// process passes a word when it matches any of the word's values, and the
// filter when it passes every word given; a word not given lets every
// process pass. Whatever the filter leaves out counts nowhere: not in the
// rows, nor among the holders or the unreadable processes. Both scans ask
// the same question through process_passes, before they count a process's
// descriptors, so that a process left out costs what its name and owner
// cost, not what its descriptors cost.
#pragma once

#include <string>
#include <vector>

struct ProcessRow;

struct ProcessFilter {
    std::vector<std::string> users; // --user words, as given
    std::vector<long long> uids;    // the effective uids they name, one per word
    std::vector<std::string> names; // --name globs (fnmatch), matched against the name as read
    std::vector<int> pids;          // --pid process ids
};

// True when any word was given.
bool filters_processes(const ProcessFilter& filter);

enum class FilterVerdict {
    passes,
    fails,
    unknown, // the name or the owner a word asks about could not be read
};

// Whether row (its pid set) passes filter, reading what the words ask
// about: the name into row.name unless name_read says it is there already
// (set once it is read), the owner into row.uid. Sets *no_descriptor when
// the name went unread for lack of descriptors.
FilterVerdict process_passes(int root_fd, const ProcessFilter& filter, ProcessRow& row,
                             bool& name_read, bool* no_descriptor = nullptr);
