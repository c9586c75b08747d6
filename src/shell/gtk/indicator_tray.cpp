#include "shell/gtk/indicator_tray.h"

#include <atomic>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

#include <cairo.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include "lib/log.h"
#include "shell/gtk/main_thread.h"

namespace app_lib::shell::gtk {

namespace {

constexpr std::string_view kImagePrefix = "quillstone-tray-";

}  // namespace

struct IndicatorTray::Parts {
    TrayClicks clicks;
    std::filesystem::path folder;
    std::string run;  // the process id
    AppIndicator* indicator = nullptr;
    GtkWidget* menu = nullptr;
    std::atomic<unsigned> image_serial{0};
    std::filesystem::file_time_type folder_time{};  // when the first image was written

    std::string image_name(unsigned serial) const {
        return fmt::format("{}{}-{}", kImagePrefix, run, serial);
    }
};

namespace {

// Cairo's ARGB32 is premultiplied, native-endian.
Status write_png(const RgbaImage& image, const std::filesystem::path& path) {
    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, image.width, image.height);
    unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    cairo_surface_flush(surface);
    for (int y = 0; y < image.height; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(data + y * stride);
        for (int x = 0; x < image.width; ++x) {
            const Rgba p = image.at(x, y);
            auto pre = [&](std::uint8_t c) { return static_cast<std::uint32_t>(c * p.a / 255); };
            row[x] = (static_cast<std::uint32_t>(p.a) << 24) | (pre(p.r) << 16) | (pre(p.g) << 8) |
                     pre(p.b);
        }
    }
    cairo_surface_mark_dirty(surface);
    const cairo_status_t status = cairo_surface_write_to_png(surface, path.c_str());
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS) {
        return fail("write tray icon: {}", cairo_status_to_string(status));
    }
    return {};
}

GtkWidget* menu_item(GtkWidget* menu, const char* label, std::function<void()>* action) {
    GtkWidget* item = gtk_menu_item_new_with_label(label);
    g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                         (*static_cast<std::function<void()>*>(data))();
                     }),
                     action);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    gtk_widget_show(item);
    return item;
}

}  // namespace

Result<std::shared_ptr<IndicatorTray>> IndicatorTray::create(TrayClicks clicks,
                                                             const std::filesystem::path& folder,
                                                             const RgbaImage& first_image) {
    auto parts = std::make_unique<Parts>();
    parts->clicks = std::move(clicks);
    parts->folder = folder;
    parts->run = std::to_string(getpid());
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return fail("tray icon folder {}: {}", folder.string(), error.message());
    // Images of an earlier run; only one program uses the data folder at a time.
    std::vector<std::filesystem::path> earlier;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (entry.path().filename().string().starts_with(kImagePrefix)) {
            earlier.push_back(entry.path());
        }
    }
    for (const auto& image : earlier) std::filesystem::remove(image, error);
    if (auto written = write_png(first_image, folder / (parts->image_name(0) + ".png")); !written) {
        return fail(written.error());
    }
    parts->folder_time = std::filesystem::last_write_time(folder, error);
    // Without a tray host on the session bus the indicator falls back to a
    // status icon, which looks for the folder in the icon theme's search path
    // and reads past the path's end when it is not there; put there first, it
    // is found.
    gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), folder.c_str());
    parts->indicator = app_indicator_new_with_path("quillstone", parts->image_name(0).c_str(),
                                                   APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                                   parts->folder.c_str());
    parts->menu = gtk_menu_new();
    GtkWidget* open = menu_item(parts->menu, "Open Quillstone", &parts->clicks.open_main_window);
    menu_item(parts->menu, "Quick panel", &parts->clicks.open_tray_popup);
    GtkWidget* separator = gtk_separator_menu_item_new();
    gtk_menu_shell_append(GTK_MENU_SHELL(parts->menu), separator);
    gtk_widget_show(separator);
    menu_item(parts->menu, "Quit Quillstone", &parts->clicks.quit);
    app_indicator_set_menu(parts->indicator, GTK_MENU(parts->menu));
    app_indicator_set_secondary_activate_target(parts->indicator, open);
    app_indicator_set_status(parts->indicator, APP_INDICATOR_STATUS_ACTIVE);
    return std::shared_ptr<IndicatorTray>(new IndicatorTray(std::move(parts)));
}

IndicatorTray::IndicatorTray(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}

IndicatorTray::~IndicatorTray() = default;

void IndicatorTray::set_tooltip(const std::string& text) {
    post_to_main(
        [parts = parts_.get(), text] { app_indicator_set_title(parts->indicator, text.c_str()); });
}

// Each image gets a new name: the indicator reloads an icon only when its name changes.
// The names carry the process id, so that a host caching icons by name never
// shows an image of an earlier run.
void IndicatorTray::set_image(const RgbaImage& image) {
    const unsigned serial = ++parts_->image_serial;
    const std::string name = parts_->image_name(serial);
    const auto path = parts_->folder / (name + ".png");
    if (auto written = write_png(image, path); !written) {
        log::warn("app_lib::shell", written.error().message());
        return;
    }
    post_to_main([parts = parts_.get(), name, serial, previous = parts_->image_name(serial - 1)] {
        std::error_code ignored;
        std::filesystem::remove(parts->folder / (previous + ".png"), ignored);
        // On an XEmbed tray the indicator's status icon finds images through
        // the icon theme, which lists a folder again only when its time, in
        // whole seconds, changed: each image moves it on by one second, so
        // the theme looks again before the new name is asked for.
        std::filesystem::last_write_time(
            parts->folder, parts->folder_time + std::chrono::seconds(serial), ignored);
        gtk_icon_theme_rescan_if_needed(gtk_icon_theme_get_default());
        app_indicator_set_icon_full(parts->indicator, name.c_str(), "Quillstone");
    });
}

}  // namespace app_lib::shell::gtk
