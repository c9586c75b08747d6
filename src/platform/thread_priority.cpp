#include "platform/thread_priority.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace app_lib::platform {
namespace {

// From linux/ioprio.h, which not every set of kernel headers carries.
constexpr int kIoprioWhoProcess = 1;  // a thread id; 0 is the calling thread
constexpr int kIoprioClassShift = 13;
constexpr int kIoprioClassIdle = 3;
constexpr int kLowestNice = 19;

// Failures are ignored: a thread left at its priority still does its work.
void set_idle_io() {
    (void)::syscall(SYS_ioprio_set, kIoprioWhoProcess, 0, kIoprioClassIdle << kIoprioClassShift);
}

}  // namespace

void lower_this_thread_priority() {
    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kLowestNice);
    set_idle_io();
}

void idle_this_process() {
    const sched_param parameters{.sched_priority = 0};
    (void)::sched_setscheduler(0, SCHED_IDLE, &parameters);
    set_idle_io();
}

bool ThreadPriority::lowered() const {
    return nice >= kLowestNice && !idle_scheduling;
}

ThreadPriority this_thread_priority() {
    const int io = static_cast<int>(::syscall(SYS_ioprio_get, kIoprioWhoProcess, 0));
    return {.nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())),
            .idle_io = io >= 0 && (io >> kIoprioClassShift) == kIoprioClassIdle,
            .idle_scheduling = ::sched_getscheduler(0) == SCHED_IDLE};
}

}  // namespace app_lib::platform
