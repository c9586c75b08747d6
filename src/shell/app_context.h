// The configuration that the desktop program carries, built once at start on
// a thread of its own and read-only afterwards: the program's identity, the
// three windows the shell creates, the update endpoint and its key, the
// default window icon and the embedded pages.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "lib/error.h"
#include "shell/page_assets.h"
#include "shell/tray_icon_image.h"

namespace app_lib::shell {

// The program's own version, as pages and the updater see it.
inline constexpr std::string_view kAppVersion = "1.0.0";
inline constexpr std::string_view kProductName = "Quillstone";

// Sizes in logical pixels; a minimum of 0 sets none.
struct WindowDefinition {
    std::string_view label;
    std::string_view page;
    std::string_view title;
    int width = 0, height = 0;
    int min_width = 0, min_height = 0;
    bool centred = false;
    bool transparent = false;
    bool keep_above = false;  // also kept out of the taskbar and the pager
    bool resizable = true;
    // Mapped unseen once its page has loaded, until the page says it has
    // drawn (`window-prepare`, `shell:window_prepared`): its first showing
    // then finds a drawn page, not a black window.
    bool prepared = false;
};

struct AppContext {
    std::span<const WindowDefinition> windows;  // in creation order
    AssetSet assets;
    std::string update_origin;
    std::string update_public_key;
    RgbaImage default_window_icon;  // 16 × 16
};

struct ContextSettings {
    AssetSet assets;
    std::string update_origin;
    std::string update_public_key;
};

// Fails, naming the page, when a window's page is not among the assets.
Result<AppContext> build_app_context(ContextSettings settings);

// Runs `build` on a thread with an 8 MiB stack and waits for it. When the build
// fails (an error or an exception) one line on the standard error stream says
// so and the process ends at once with exit code 101.
AppContext build_on_context_thread(const std::function<Result<AppContext>()>& build);

}  // namespace app_lib::shell
