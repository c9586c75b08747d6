// Percent-encoding of the parts of an address (a URL's path or query, a
// trash record's path): every byte outside the unreserved characters
// (letters, digits, '-', '.', '_', '~') and those the caller keeps becomes
// "%" and two upper-case hexadecimal digits.
#pragma once

#include <string>
#include <string_view>

namespace app_lib::percent {

std::string encode(std::string_view text, std::string_view keep = {});

}  // namespace app_lib::percent
