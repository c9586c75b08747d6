#include "platform/system_theme.h"

#include <optional>
#include <string>

#include <gio/gio.h>

namespace app_lib::platform {
namespace {

std::optional<std::string> interface_setting(const char* key) {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (source == nullptr) return std::nullopt;
    GSettingsSchema* schema =
        g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE);
    if (schema == nullptr) return std::nullopt;
    std::optional<std::string> value;
    if (g_settings_schema_has_key(schema, key)) {
        GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
        gchar* text = g_settings_get_string(settings, key);
        value = text;
        g_free(text);
        g_object_unref(settings);
    }
    g_settings_schema_unref(schema);
    return value;
}

bool read_prefers_dark() {
    if (auto scheme = interface_setting("color-scheme"); scheme && *scheme != "default") {
        return *scheme == "prefer-dark";
    }
    if (auto theme = interface_setting("gtk-theme")) {
        return theme->ends_with("-dark") || theme->ends_with("-Dark");
    }
    return true;
}

}  // namespace

bool system_prefers_dark() {
    static const bool dark = read_prefers_dark();
    return dark;
}

}  // namespace app_lib::platform
