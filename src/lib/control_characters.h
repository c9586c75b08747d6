// The test for control characters in texts that name something (a path, a
// file, a monitor, a time): such a text is one line of printable text. Used
// where texts arrive from the frontend.
#pragma once

#include <string_view>

namespace app_lib::utf8 {

// True for C0 controls (NUL included), DEL and the C1 controls (U+0080 to
// U+009F in UTF-8).
bool has_control_character(std::string_view text);

}  // namespace app_lib::utf8
