// The ordinary user the tests drop to: nobody, as the system names it.
#pragma once

#include <sys/types.h>

// nobody's uid, or 65534 where the system has no such user.
uid_t unprivileged_id();
