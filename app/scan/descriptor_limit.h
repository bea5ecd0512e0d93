// The program's limit on open descriptors. A census opens a few files at a
// time per walk worker and must not be cut short by a soft limit that a
// hard limit would allow to raise; what a census under the limit left out
// it says, with the limit.
#pragma once

// Raises the soft RLIMIT_NOFILE to the hard limit where the system allows
// it, else leaves it; true when the soft limit is the hard limit now. The
// program calls it once at start, before anything is opened.
bool raise_descriptor_limit();
// The soft limit now, INT_MAX when unlimited or unreadable.
int descriptor_limit();
