// The guard of event-loop threads: a thread that runs only work that never
// waits marks itself as one (the runtime has none of its own), and every
// blocking wait of ours (the locks of shared objects, notifications, sleeps,
// waiting for a blocking job) first asks whether it is on such a thread.
// With the check switched on, a wait there ends the process with a message
// naming the wait, so a test that reaches one fails at once. The check is on
// in builds with assertions (the debug and sanitizer builds); the test
// programs switch it on in every build.
#pragma once

#include <string_view>

namespace app_lib::runtime {

void set_blocking_checks(bool enabled);
bool blocking_checks_enabled();

// Marks the calling thread as an event-loop thread for the rest of its life.
void mark_event_loop_thread();

// Called right before a wait that may block; `what` names it in the message.
void expect_blocking_wait(std::string_view what);

}  // namespace app_lib::runtime
