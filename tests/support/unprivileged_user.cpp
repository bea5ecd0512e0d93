/*
 * Looks up the uid of nobody, with a fixed fallback.
 */
#include "tests/support/unprivileged_user.h"

#include <pwd.h>

uid_t unprivileged_id() {
    const passwd* nobody = getpwnam("nobody");
    return nobody != nullptr ? nobody->pw_uid : 65534;
}
