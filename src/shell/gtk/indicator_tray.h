// The tray icon on Linux: an Ayatana AppIndicator. An indicator reports no
// clicks of its own, so its menu carries the two clicks of the tray (open the
// main window, open the tray popup at the pointer) and ends, as every Linux
// tray menu does, with "Quit Quillstone"; the middle click opens the main
// window. The drawn icon is written as a PNG into a folder of the program's
// own (in the data folder, emptied of earlier images at start) and shown from
// there; the first image is written before the indicator exists, so that the
// tray never looks up an image that is not there yet.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "shell/tray_status.h"

namespace app_lib::shell::gtk {

struct TrayClicks {
    std::function<void()> open_main_window;
    std::function<void()> open_tray_popup;
    std::function<void()> quit;
};

class IndicatorTray final : public TrayIcon {
  public:
    // Fails when the icon folder cannot be made or the first image written.
    static Result<std::shared_ptr<IndicatorTray>> create(TrayClicks clicks,
                                                         const std::filesystem::path& folder,
                                                         const RgbaImage& first_image);
    ~IndicatorTray() override;

    void set_tooltip(const std::string& text) override;
    void set_image(const RgbaImage& image) override;

    struct Parts;

  private:
    explicit IndicatorTray(std::unique_ptr<Parts> parts);
    std::unique_ptr<Parts> parts_;
};

}  // namespace app_lib::shell::gtk
