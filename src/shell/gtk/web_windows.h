// The program's three windows as the application context defines them, each a
// GTK window holding one WebKitGTK web view: `main`, the search overlay
// `search` and the `tray-popup`. The pages
// come from the embedded assets through the app scheme under their content
// security policy; local files through the asset scheme; each page talks to
// the core through the script message handler of the bridge. Implements the
// window requests of the shell's logic; every GTK call runs on the GTK thread.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "db/database.h"
#include "shell/app_context.h"
#include "shell/bridge.h"
#include "shell/page_assets.h"
#include "shell/window_shape.h"
#include "shell/window_system.h"

namespace app_lib::shell::gtk {

struct PageServing {
    AssetSet assets;
    std::string update_origin;
    // The index whose files pages may load; none before it is open.
    std::function<std::shared_ptr<db::Database>()> index;
};

class WebWindows final : public WindowSystem {
  public:
    explicit WebWindows(PageServing serving);
    ~WebWindows() override;

    // Creates the windows and loads their pages (GTK thread); windows without
    // an icon of their own show `icon`; the bridge answers their requests.
    void create(std::span<const WindowDefinition> definitions, const RgbaImage& icon,
                std::shared_ptr<const Bridge> bridge);
    // Every page, as the core's broadcast.
    void broadcast(std::string_view event, const json::OrderedJson& payload);

    // The window operations of the pages' shell calls.
    void minimize(std::string_view label);
    void toggle_maximize(std::string_view label);
    bool is_maximized(std::string_view label);
    void start_dragging(std::string_view label);
    // The startup-notification id of the launch that asks for the window, so
    // that the desktop lets it take the focus; an empty id does nothing.
    void take_startup_id(std::string_view label, const std::string& startup_id);
    GtkWindow* gtk_window(std::string_view label);
    // The page of a window drawn before it is shown says it has drawn: the
    // window it was mapped unseen for goes away again.
    void prepared(std::string_view label);
    // Shows only the surfaces of the window, or all of it.
    void set_shape(std::string_view label, std::optional<std::vector<SurfaceRect>> surfaces);

    bool has_window(std::string_view label) override;
    void show(std::string_view label) override;
    void hide(std::string_view label) override;
    bool is_shown(std::string_view label) override;
    bool composited() override;
    void unminimize(std::string_view label) override;
    void focus(std::string_view label) override;
    void set_size(std::string_view label, Size size) override;
    void set_position(std::string_view label, Point position) override;
    void set_ignore_mouse(std::string_view label, bool ignore) override;
    std::optional<Point> outer_position(std::string_view label) override;
    std::optional<Size> outer_size(std::string_view label) override;
    std::optional<std::vector<Monitor>> monitors() override;
    std::optional<Monitor> current_monitor(std::string_view label) override;
    std::optional<Monitor> primary_monitor() override;
    std::optional<Point> cursor_position() override;
    void emit_to(std::string_view label, std::string_view event,
                 const json::OrderedJson& payload) override;

    struct Window;

  private:
    void evaluate(std::string_view label, std::string script);
    Window* find(std::string_view label);
    // Maps the window unseen while its page draws, and tells the page.
    void prepare(std::string_view label);
    void end_preparing(Window& window);

    PageServing serving_;
    std::shared_ptr<const Bridge> bridge_;
    std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
};

}  // namespace app_lib::shell::gtk
