// The tray icon's status: what the program is doing (idle, working, held
// back) decided from the shared state, shown as the tooltip and as a coloured
// dot drawn on a fresh copy of the theme's base icon. The icon is redrawn only
// when the status or the theme variant changed; the tooltip is set every time.
// One process-wide presenter, installed by the set-up step, serves every
// caller of refresh_tray_status.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "app/app_state.h"
#include "shell/tray_icon_image.h"
#include "shell/tray_theme.h"

namespace app_lib::shell {

enum class TrayStatus : std::uint8_t { active = 1, indexing = 2, paused = 3 };

struct TrayDecision {
    TrayStatus status = TrayStatus::active;
    std::string tooltip;

    friend bool operator==(const TrayDecision&, const TrayDecision&) = default;
};

inline constexpr std::string_view kReadyTooltip = "Quillstone — Ready";

// Never waits: the summary state's lock is only tried (held elsewhere: active).
TrayDecision decide_tray_status(app::AppState& state);

// The dot near the top-right corner: status colour inside radius 3, the dark
// outline out to radius 4; `active` draws nothing. Pixels are replaced.
void draw_status_dot(RgbaImage& image, TrayStatus status);

// The tray icon of the desktop shell; both calls may come from any thread.
class TrayIcon {
  public:
    virtual ~TrayIcon() = default;
    virtual void set_tooltip(const std::string& text) = 0;
    virtual void set_image(const RgbaImage& image) = 0;
};

class TrayPresenter {
  public:
    TrayPresenter(std::shared_ptr<TrayIcon> icon, std::function<TrayTheme()> theme);
    void refresh(app::AppState& state);

  private:
    std::shared_ptr<TrayIcon> icon_;
    std::function<TrayTheme()> theme_;
    // The decision, the memory and the image change happen together, so two
    // refreshes at once leave the tray as the memory says.
    std::mutex mutex_;
    std::uint8_t drawn_status_ = 0;  // 0: nothing drawn yet
    std::uint8_t drawn_theme_ = 0;
};

// The process-wide slot; set once by the set-up step.
void install_tray_presenter(std::shared_ptr<TrayPresenter> presenter);
// Does nothing until a presenter is installed.
void refresh_tray_status(app::AppState& state);

// The tray's listeners: `app-mode`, `indexing-progress` and
// `background-summary-state` refresh the tray, other events nothing. An
// `indexing-progress` payload that does not read as a progress record is
// dropped and the tray stays as it is. The status itself comes from the
// state, which the events report on: it also knows the mode, the pause and
// the summaries that a progress record does not carry.
void refresh_tray_on_event(app::AppState& state, std::string_view event,
                           const json::OrderedJson& payload);

}  // namespace app_lib::shell
