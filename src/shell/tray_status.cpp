#include "shell/tray_status.h"

#include "indexer/records.h"
#include "lib/poison_lock.h"

namespace app_lib::shell {
namespace {

constexpr Rgba kIndexingColour{91, 127, 255, 255};
constexpr Rgba kPausedColour{245, 165, 36, 255};
constexpr Rgba kOutlineColour{10, 10, 10, 255};

TrayDecision paused(std::string_view reason) {
    return {TrayStatus::paused, fmt::format("Quillstone — {}", reason)};
}
TrayDecision indexing() {
    return {TrayStatus::indexing, "Quillstone — Indexing"};
}
TrayDecision active() {
    return {TrayStatus::active, "Quillstone — Active"};
}

std::mutex& slot_mutex() {
    static std::mutex mutex;
    return mutex;
}
std::shared_ptr<TrayPresenter>& slot() {
    static std::shared_ptr<TrayPresenter> presenter;
    return presenter;
}

}  // namespace

TrayDecision decide_tray_status(app::AppState& state) {
    const tasks::AppMode mode = state.app_mode->load();
    if (mode != tasks::AppMode::active) return paused(tasks::mode_label(mode));
    if (state.pipeline->indexing_control->load() == indexer::IndexingControl::pause)
        return paused("Paused");
    if (state.activity->indexing_active.load()) return indexing();
    TrayDecision decision = active();
    state.summary_state->try_with([&](auto& summary) {
        if (!summary->enabled) return;
        if (summary->paused_by_user || summary->stopped_by_user) {
            decision = paused("Paused");
        } else if (summary->current && !summary->pause_reason) {
            decision = indexing();
        }
    });
    return decision;
}

void draw_status_dot(RgbaImage& image, TrayStatus status) {
    if (status == TrayStatus::active) return;
    const Rgba fill = status == TrayStatus::indexing ? kIndexingColour : kPausedColour;
    const int cx = image.width - 5, cy = 5;
    for (int dy = -4; dy <= 4; ++dy) {
        for (int dx = -4; dx <= 4; ++dx) {
            const int x = cx + dx, y = cy + dy;
            if (x < 0 || y < 0 || x >= image.width || y >= image.height) continue;
            const int d = dx * dx + dy * dy;
            if (d <= 9) {
                image.set(x, y, fill);
            } else if (d <= 16) {
                image.set(x, y, kOutlineColour);
            }
        }
    }
}

TrayPresenter::TrayPresenter(std::shared_ptr<TrayIcon> icon, std::function<TrayTheme()> theme)
    : icon_(std::move(icon)), theme_(std::move(theme)) {}

void TrayPresenter::refresh(app::AppState& state) {
    const TrayTheme theme = theme_();
    std::lock_guard lock(mutex_);
    const TrayDecision decision = decide_tray_status(state);
    const auto status = static_cast<std::uint8_t>(decision.status);
    const auto variant = static_cast<std::uint8_t>(theme);
    const bool unchanged = status == drawn_status_ && variant == drawn_theme_;
    drawn_status_ = status;
    drawn_theme_ = variant;
    icon_->set_tooltip(decision.tooltip);
    if (unchanged) return;
    RgbaImage image = tray_base_icon(theme);
    draw_status_dot(image, decision.status);
    icon_->set_image(image);
}

void install_tray_presenter(std::shared_ptr<TrayPresenter> presenter) {
    std::lock_guard lock(slot_mutex());
    if (!slot()) slot() = std::move(presenter);
}

void refresh_tray_on_event(app::AppState& state, std::string_view event,
                           const json::OrderedJson& payload) {
    if (event == "indexing-progress") {
        if (!indexer::deserialize_indexing_progress(json::dump(payload))) return;
    } else if (event != "app-mode" && event != "background-summary-state") {
        return;
    }
    refresh_tray_status(state);
}

void refresh_tray_status(app::AppState& state) {
    std::shared_ptr<TrayPresenter> presenter;
    {
        std::lock_guard lock(slot_mutex());
        presenter = slot();
    }
    if (presenter) presenter->refresh(state);
}

}  // namespace app_lib::shell
