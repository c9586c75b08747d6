/*
 * Tells whether the desktop looks dark and reports when that flips. The constructor looks up the
 * settings schema, connects the change handlers and takes a first reading; after that each signal
 * reads the settings again and updates one atomic flag. Queries load that flag and never touch
 * GSettings.
 */
#include "platform/system_theme.h"

#include <atomic>
#include <string>

#include <gio/gio.h>

namespace app_lib::platform {
namespace {

constexpr const char* kSchema = "org.gnome.desktop.interface";

std::string string_setting(GSettings* settings, const char* key) {
    gchar* text = g_settings_get_string(settings, key);
    std::string value = text;
    g_free(text);
    return value;
}

}  // namespace

struct SystemTheme::Watch {
    std::function<void()> changed;
    GSettings* settings = nullptr;  // none without the schema
    bool has_color_scheme = false;
    std::atomic<bool> dark{true};

    // A scheme other than "default" decides alone: "prefer-light" gives false even with a theme
    // named "Adwaita-dark". With "default", or without that key, the theme name's ending decides.
    bool read_dark() const {
        if (settings == nullptr) return true;
        // Both keys are read every time, so that both keep reporting changes.
        const std::string theme = string_setting(settings, "gtk-theme");
        if (has_color_scheme) {
            const std::string scheme = string_setting(settings, "color-scheme");
            if (scheme != "default") return scheme == "prefer-dark";
        }
        return theme.ends_with("-dark") || theme.ends_with("-Dark");
    }

    static void on_changed(GSettings*, gchar*, gpointer data) {
        auto* watch = static_cast<Watch*>(data);
        const bool dark = watch->read_dark();
        // The exchange yields the previous value, so a switch that alters both keys calls back
        // once per flip, not once per signal.
        if (watch->dark.exchange(dark) != dark && watch->changed) watch->changed();
    }
};

SystemTheme::SystemTheme(std::function<void()> changed) : watch_(std::make_unique<Watch>()) {
    watch_->changed = std::move(changed);
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    GSettingsSchema* schema =
        source ? g_settings_schema_source_lookup(source, kSchema, TRUE) : nullptr;
    // Leaves the flag at its initial true. The lookup comes first because GSettings aborts the
    // program when asked for a schema that is not installed.
    if (schema == nullptr) return;
    watch_->has_color_scheme = g_settings_schema_has_key(schema, "color-scheme");
    watch_->settings = g_settings_new_full(schema, nullptr, nullptr);
    g_settings_schema_unref(schema);
    // GSettings reports a key's changes only once it was read with a handler connected.
    g_signal_connect(watch_->settings, "changed::gtk-theme", G_CALLBACK(Watch::on_changed),
                     watch_.get());
    if (watch_->has_color_scheme) {
        g_signal_connect(watch_->settings, "changed::color-scheme", G_CALLBACK(Watch::on_changed),
                         watch_.get());
    }
    watch_->dark.store(watch_->read_dark());
}

// The handlers hold a raw pointer to the Watch, so they are disconnected before it is freed.
SystemTheme::~SystemTheme() {
    if (watch_->settings == nullptr) return;
    g_signal_handlers_disconnect_by_data(watch_->settings, watch_.get());
    g_object_unref(watch_->settings);
}

bool SystemTheme::prefers_dark() const {
    return watch_->dark.load();
}

}  // namespace app_lib::platform
