// The desktop's colour scheme: GSettings org.gnome.desktop.interface
// color-scheme ("prefer-dark"), else the GTK theme's name ending in "-dark";
// without either (no such settings) it counts as dark, the usual taskbar.
// Read once when made and kept current by the settings' change signals, which
// the main context of the thread that made it delivers (the GTK thread).
#pragma once

#include <functional>
#include <memory>

namespace app_lib::platform {

class SystemTheme {
  public:
    // `changed` runs after each change between light and dark, on that thread.
    explicit SystemTheme(std::function<void()> changed = {});
    ~SystemTheme();
    SystemTheme(const SystemTheme&) = delete;
    SystemTheme& operator=(const SystemTheme&) = delete;

    // From any thread; costs one atomic read.
    bool prefers_dark() const;

    struct Watch;

  private:
    std::unique_ptr<Watch> watch_;
};

}  // namespace app_lib::platform
