// The desktop's colour scheme, read at start and followed through the
// settings' change signals. Each test sets up GSettings before its first use
// in the process, over the in-memory settings backend.
#include "platform/system_theme.h"

#include <gtest/gtest.h>

#include <gio/gio.h>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace app_lib::platform {
namespace {

constexpr const char* kSchema = "org.gnome.desktop.interface";

// Delivers the change signals that are due.
void deliver_signals() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

TEST(SystemTheme, FollowsTheDesktopsColourScheme) {
    test::ScopedEnv backend("GSETTINGS_BACKEND", "memory");
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    GSettingsSchema* schema =
        source ? g_settings_schema_source_lookup(source, kSchema, TRUE) : nullptr;
    if (schema == nullptr || !g_settings_schema_has_key(schema, "color-scheme")) {
        GTEST_SKIP() << "the desktop's interface settings with a colour scheme are not installed";
    }
    g_settings_schema_unref(schema);
    GSettings* desktop = g_settings_new(kSchema);
    g_settings_set_string(desktop, "color-scheme", "default");
    g_settings_set_string(desktop, "gtk-theme", "Adwaita");

    int changes = 0;
    const SystemTheme theme([&] { ++changes; });
    EXPECT_FALSE(theme.prefers_dark());

    const struct {
        const char* key;
        const char* value;
        bool dark;
        int changes;
    } steps[] = {
        {"color-scheme", "prefer-dark", true, 1},
        {"gtk-theme", "Adwaita-dark", true, 1},  // the scheme decides; nothing changed
        {"color-scheme", "default", true, 1},    // now the theme's name decides: still dark
        {"gtk-theme", "Adwaita", false, 2},
        {"color-scheme", "prefer-light", false, 2},
        {"color-scheme", "prefer-dark", true, 3},
    };
    for (const auto& step : steps) {
        g_settings_set_string(desktop, step.key, step.value);
        deliver_signals();
        EXPECT_EQ(theme.prefers_dark(), step.dark) << step.key << "=" << step.value;
        EXPECT_EQ(changes, step.changes) << step.key << "=" << step.value;
    }
    g_object_unref(desktop);
}

TEST(SystemTheme, WithoutTheDesktopsSettingsCountsAsDark) {
    test::TempDir nothing;
    test::ScopedEnv backend("GSETTINGS_BACKEND", "memory");
    test::ScopedEnv schemas("XDG_DATA_DIRS", nothing.path().string());
    test::ScopedEnv own_schemas("GSETTINGS_SCHEMA_DIR", nothing.path().string());
    test::ScopedEnv data_home("XDG_DATA_HOME", nothing.path().string());
    const SystemTheme theme;
    EXPECT_TRUE(theme.prefers_dark());
}

}  // namespace
}  // namespace app_lib::platform
