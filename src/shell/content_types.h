// The content type of a served file, from its name's extension (any case).
#pragma once

#include <string_view>

namespace app_lib::shell {

std::string_view content_type_for(std::string_view file_name);

}  // namespace app_lib::shell
