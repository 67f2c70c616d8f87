#pragma once

#include <pwd.h>
#include <sys/types.h>

namespace pelmora::testing {

// The user that the fault tests run a program as when they run as root.
struct UserIds {
    uid_t uid;
    gid_t gid;
};

inline UserIds unprivileged_ids() {
    if (const passwd* nobody = ::getpwnam("nobody")) return {nobody->pw_uid, nobody->pw_gid};
    return {65534, 65534};
}

}  // namespace pelmora::testing
