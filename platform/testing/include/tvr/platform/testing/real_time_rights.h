// Real-time scheduling rights of this process's threads, for the tests of
// the host priorities (tvr/platform/thread.h).
#pragma once

#include <functional>

namespace tvr::plat::testing {

// Whether a thread of this process may run under SCHED_FIFO (tried on a
// thread of its own, which ends at once).
bool hostAllowsRealTime();

// Runs `body` on a thread of its own that the host refuses real-time
// scheduling: without CAP_SYS_NICE, also in its bounding set (capabilities
// belong to a thread, and the threads and programs it starts inherit its
// own), and with an RLIMIT_RTPRIO of 0 for the process while it runs (a
// process started meanwhile keeps that). false, with `body` not
// run, when the rights could not be taken away.
bool withoutRealTimeRights(const std::function<void()>& body);

}  // namespace tvr::plat::testing
