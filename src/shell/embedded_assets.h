// The frontend pages as the build embedded them into the desktop program
// (generated from the built pages by tools/embed_assets).
#pragma once

#include "shell/page_assets.h"

namespace app_lib::shell {

const AssetSet& embedded_assets();

}  // namespace app_lib::shell
