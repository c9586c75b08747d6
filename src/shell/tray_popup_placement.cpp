#include "shell/tray_popup_placement.h"

#include <algorithm>

namespace app_lib::shell {

namespace {
constexpr int kGap = 8;
}  // namespace

Point tray_popup_position(Point cursor, const std::optional<Monitor>& monitor, Size popup) {
    Point at{cursor.x - popup.width / 2, cursor.y - popup.height - kGap};
    if (!monitor) return at;
    // A pointer near the top edge (a top panel) puts the popup below it.
    if (at.y < monitor->position.y) at.y = cursor.y + kGap;
    const int right = monitor->position.x + monitor->size.width - popup.width;
    const int bottom = monitor->position.y + monitor->size.height - popup.height;
    at.x = std::clamp(at.x, monitor->position.x, std::max(monitor->position.x, right));
    at.y = std::clamp(at.y, monitor->position.y, std::max(monitor->position.y, bottom));
    return at;
}

}  // namespace app_lib::shell
