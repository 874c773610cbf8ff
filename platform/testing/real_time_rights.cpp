#include "tvr/platform/testing/real_time_rights.h"

#include <linux/capability.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace tvr::plat::testing {

bool hostAllowsRealTime() {
    bool allowed = false;
    std::thread([&] {
        sched_param p{};
        p.sched_priority = 1;
        allowed = ::sched_setscheduler(0, SCHED_FIFO, &p) == 0;
    }).join();
    return allowed;
}

bool withoutRealTimeRights(const std::function<void()>& body) {
    rlimit saved{};
    if (::getrlimit(RLIMIT_RTPRIO, &saved) != 0) return false;
    rlimit none = saved;
    none.rlim_cur = 0;
    if (::setrlimit(RLIMIT_RTPRIO, &none) != 0) return false;
    bool ran = false;
    std::thread([&] {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct caps[2] = {};
        if (::syscall(SYS_capget, &header, caps) != 0) return;
        constexpr unsigned kWord = CAP_SYS_NICE / 32, kBit = 1u << (CAP_SYS_NICE % 32);
        caps[kWord].effective &= ~kBit;
        caps[kWord].permitted &= ~kBit;
        caps[kWord].inheritable &= ~kBit;
        if (::syscall(SYS_capset, &header, caps) != 0) return;
        // Out of the bounding set too, or a program run as root from here
        // would get it back. Without the right to drop it, this process has
        // no CAP_SYS_NICE for a program to get back.
        if (::prctl(PR_CAPBSET_DROP, CAP_SYS_NICE, 0, 0, 0) != 0 && errno != EPERM) return;
        ran = true;
        body();
    }).join();
    ::setrlimit(RLIMIT_RTPRIO, &saved);
    return ran;
}

}  // namespace tvr::plat::testing
