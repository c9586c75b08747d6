// The search overlay at start: a transparent window that is never hidden
// afterwards but parked far outside every monitor at 2 × 2 pixels, transparent
// to the mouse. Showing and parking it later is the core's overlay toggle.
#pragma once

#include "shell/window_system.h"

namespace app_lib::shell {

inline constexpr Point kParkPosition{-32000, -32000};
inline constexpr Size kParkSize{2, 2};

// Shown once, oversized by 16 pixels around the primary monitor and
// transparent to the mouse, so that the web view paints; parked 120 ms later
// by a task of the caller's.
void prepare_search_overlay(WindowSystem& windows);
void park_search_overlay(WindowSystem& windows);

}  // namespace app_lib::shell
