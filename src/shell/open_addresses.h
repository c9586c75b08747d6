// Which addresses the shell hands to the system's default programs: those of
// the form "^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+" (an address of one of
// the four kinds with a word character right after its scheme), without
// control characters, and no mail address whose query holds anything but a
// subject and a body (a page could otherwise have a local file attached and
// sent away). Used by the shell's "open" operation and by links that open in
// a new window.
#pragma once

#include <string_view>

namespace app_lib::shell {

// True when `target` starts with one of the four schemes, whether or not it is
// an address the shell opens.
bool names_external_scheme(std::string_view target);

// True when the shell may open `target` with the system.
bool may_open_externally(std::string_view target);

}  // namespace app_lib::shell
