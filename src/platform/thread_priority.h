// The priority of background work, so that the user's searches and desktop
// keep the processor and the disk while the index is built. Linux lets an
// unprivileged thread lower its own priority but never raise it again, so
// only threads that do background work alone are lowered, and for good.
#pragma once

namespace app_lib::platform {

// Nice 19 and the idle I/O class for the calling thread and the threads it
// starts afterwards. Such a thread still gets the processor on a busy machine,
// seldom, so it may hold a lock that interactive work waits for.
void lower_this_thread_priority();

// SCHED_IDLE and the idle I/O class for the calling thread and the threads it
// starts afterwards: it runs only when nothing else wants the processor. Only
// for processes no other waits on (the extractor processes): a lock holder at
// this policy can be starved for as long as the machine is busy.
void idle_this_process();

struct ThreadPriority {
    int nice = 0;
    bool idle_io = false;          // the idle I/O class
    bool idle_scheduling = false;  // SCHED_IDLE

    // At the processor priority lower_this_thread_priority() leaves: nice 19,
    // not SCHED_IDLE (which runs below it).
    bool lowered() const;
};
ThreadPriority this_thread_priority();

}  // namespace app_lib::platform
