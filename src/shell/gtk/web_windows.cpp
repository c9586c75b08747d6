#include "shell/gtk/web_windows.h"

#include <atomic>

#include <gio/gunixinputstream.h>
#include <unistd.h>

#include "lib/log.h"
#include "shell/gtk/dock_windows.h"
#include "shell/gtk/keyboard_hold.h"
#include "shell/gtk/main_thread.h"
#include "shell/local_files.h"
#include "shell/open_addresses.h"
#include "shell/panel_area.h"
#include "shell/window_commands.h"

namespace app_lib::shell::gtk {

constexpr std::string_view kTarget = "app_lib::shell";
constexpr const char* kAppScheme = "quillstone";
constexpr const char* kAssetScheme = "asset";
// The origin of the program's pages: the only one that may read local files.
constexpr std::string_view kAppOrigin = "quillstone://localhost";
// How long a window is mapped unseen at most, when its page never says it has drawn.
constexpr guint kLongestPreparation = 5;

// Reports the pages' script errors, failed loads and policy refusals to the log.
constexpr const char* kDiagnosticsScript = R"js((() => {
  const send = (text) => {
    try { window.webkit.messageHandlers.quillstoneDiagnostics.postMessage(String(text)); } catch (_) {}
  };
  window.addEventListener('error', (e) => {
    const target = e.target;
    if (target && target !== window && (target.src || target.href)) {
      send('failed to load ' + (target.src || target.href));
    } else {
      send((e.message || 'script error') + (e.filename ? ' at ' + e.filename + ':' + e.lineno : ''));
    }
  }, true);
  window.addEventListener('unhandledrejection', (e) => {
    const reason = e.reason;
    send('unhandled rejection: ' + (reason && reason.message ? reason.message : String(reason)));
  });
  document.addEventListener('securitypolicyviolation', (e) => {
    send('refused by the security policy: ' + e.violatedDirective + ' ' + e.blockedURI);
  });
})();)js";

struct WebWindows::Window {
    WebWindows* owner = nullptr;
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    // What the program asked for last, corrected by the window system's own
    // maps and unmaps (a workspace switch, iconifying).
    std::atomic<bool> shown{false};
    // The ones below on the GTK thread only. Whether the window is drawn
    // before its first showing, and whether it is mapped unseen for that now.
    bool prepared = false;
    bool preparing = false;
    // Whether the X server has the window mapped, as its last map or unmap said.
    bool mapped = false;
    // Whether its page has loaded: keys held for the window wait for it too.
    bool loaded = false;
    // The parts of the window its page draws; none for all of it.
    std::optional<std::vector<SurfaceRect>> shape;

    // A window drawn before it is shown is prepared once its page is there;
    // one shown before has the keys held for it once its page is there.
    void page_loaded() {
        loaded = true;
        if (prepared && !shown.load()) {
            owner->prepare(label);
        } else if (mapped && !preparing) {
            keyboard_hold::mapped(window);
        }
    }

    // A request of the window's page; the bridge's answer runs in the page.
    void handle_request(const char* text) const {
        WebWindows* answering = owner;
        owner->bridge_->handle(label, text, [answering, label = label](std::string script) {
            answering->evaluate(label, std::move(script));
        });
    }
};

namespace {

GtkWindow* as_window(GtkWidget* widget) {
    return GTK_WINDOW(widget);
}

// Answers with `length` bytes of `stream` (taking it over).
void finish_with_stream(WebKitURISchemeRequest* request, int status, std::string_view content_type,
                        GInputStream* stream, std::uint64_t length,
                        const std::vector<std::pair<const char*, std::string>>& headers) {
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(length));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, std::string(content_type).c_str());
    SoupMessageHeaders* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : headers) {
        soup_message_headers_append(soup_headers, name, value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response, soup_headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

void finish_with(WebKitURISchemeRequest* request, int status, std::string_view content_type,
                 GBytes* body, const std::vector<std::pair<const char*, std::string>>& headers) {
    const std::uint64_t length = g_bytes_get_size(body);
    finish_with_stream(request, status, content_type, g_memory_input_stream_new_from_bytes(body),
                       length, headers);
    g_bytes_unref(body);
}

// No page may read a refusal: it is for the log.
void refuse(WebKitURISchemeRequest* request, int status, const std::string& why) {
    log::warn(kTarget, "Refused a page request",
              {{"uri", webkit_uri_scheme_request_get_uri(request)}, {"why", why}});
    finish_with(request, status, "text/plain; charset=utf-8", g_bytes_new(why.data(), why.size()),
                {});
}

void serve_app_page(WebKitURISchemeRequest* request, gpointer data) {
    auto* serving = static_cast<PageServing*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto served =
        serve_app_asset(serving->assets, path ? path : "/", serving->update_origin, fresh_nonce);
    if (!served) return refuse(request, 500, served.error().message());
    if (!*served) return refuse(request, 404, "no such page asset");
    std::vector<std::pair<const char*, std::string>> headers;
    if ((*served)->policy) headers.emplace_back("Content-Security-Policy", *(*served)->policy);
    std::string& body = (*served)->body;
    auto* owned = new std::string(std::move(body));
    GBytes* bytes = g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer text) { delete static_cast<std::string*>(text); },
        owned);
    finish_with(request, 200, (*served)->content_type, bytes, headers);
}

std::optional<std::string> range_header(WebKitURISchemeRequest* request) {
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* range = headers ? soup_message_headers_get_one(headers, "Range") : nullptr;
    if (range == nullptr) return std::nullopt;
    return std::string(range);
}

void serve_local_file(WebKitURISchemeRequest* request, gpointer data) {
    auto* serving = static_cast<PageServing*>(data);
    const std::shared_ptr<db::Database> index = serving->index();
    const auto range = range_header(request);
    AssetResponse response = answer_asset_request(webkit_uri_scheme_request_get_uri(request), range,
                                                  index.get(), kAppOrigin);
    if (response.status >= 400 && response.status != 416) {
        return refuse(request, response.status, response.body);
    }
    std::vector<std::pair<const char*, std::string>> headers;
    for (const auto& [name, value] : response.headers) headers.emplace_back(name.c_str(), value);
    if (response.stream) {
        // The file admitted, not its path again: nothing swapped in since is read.
        const int fd = dup(response.stream->file.descriptor());
        if (fd < 0) return refuse(request, 500, "read failed");
        return finish_with_stream(request, response.status, response.content_type,
                                  g_unix_input_stream_new(fd, TRUE), response.stream->length,
                                  headers);
    }
    auto* owned = new std::string(std::move(response.body));
    GBytes* bytes = g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer text) { delete static_cast<std::string*>(text); },
        owned);
    finish_with(request, response.status, response.content_type, bytes, headers);
}

Rect physical(const GdkRectangle& area, int scale) {
    return {{area.x * scale, area.y * scale}, {area.width * scale, area.height * scale}};
}

// Its work area leaves out the panels that reserve no room of their own too.
Monitor describe(GdkMonitor* monitor, int index) {
    GdkRectangle area, work;
    gdk_monitor_get_geometry(monitor, &area);
    gdk_monitor_get_workarea(monitor, &work);
    const int scale = gdk_monitor_get_scale_factor(monitor);
    const Rect whole = physical(area, scale);
    const std::vector<Rect> panels = dock_windows(gdk_monitor_get_display(monitor));
    return {.name = fmt::format("Display {}", index + 1),
            .position = whole.position,
            .size = whole.size,
            .primary = gdk_monitor_is_primary(monitor) != 0,
            .work_area = area_beside_panels(whole, physical(work, scale), panels)};
}

int monitor_index(GdkDisplay* display, GdkMonitor* monitor) {
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
        if (gdk_display_get_monitor(display, i) == monitor) return i;
    }
    return 0;
}

// Shows (and lets the mouse reach) only the surfaces, or the whole window.
void apply_shape(GtkWidget* window, const std::optional<std::vector<SurfaceRect>>& surfaces) {
    if (!surfaces) return gtk_widget_shape_combine_region(window, nullptr);
    cairo_region_t* region = cairo_region_create();
    for (const Rect& part : shape_rectangles(*surfaces)) {
        const cairo_rectangle_int_t rectangle{part.position.x, part.position.y, part.size.width,
                                              part.size.height};
        cairo_region_union_rectangle(region, &rectangle);
    }
    gtk_widget_shape_combine_region(window, region);
    cairo_region_destroy(region);
}

// WebKit passes the next key its view gets on to GTK instead of to the page
// when the page left the key before it unhandled. When the window went away
// before that key came back (Esc, or the hotkey's Control, still down as it
// hid), the first key typed into the next showing went nowhere. A key of no
// meaning takes that turn.
void absorb_forwarded_key(GtkWidget* window, WebKitWebView* view) {
    GdkWindow* surface = gtk_widget_get_window(window);
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window));
    GdkDevice* keyboard = seat ? gdk_seat_get_keyboard(seat) : nullptr;
    if (surface == nullptr || keyboard == nullptr) return;
    for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
        GdkEvent* event = gdk_event_new(type);
        event->key.window = GDK_WINDOW(g_object_ref(surface));
        event->key.send_event = TRUE;
        event->key.time = GDK_CURRENT_TIME;
        event->key.keyval = GDK_KEY_VoidSymbol;
        gdk_event_set_device(event, keyboard);
        gtk_widget_event(GTK_WIDGET(view), event);
        gdk_event_free(event);
    }
}

// The icon of every window that sets none of its own: taskbar, switcher, title.
void set_default_icon(const RgbaImage& icon) {
    auto* pixels = new std::vector<std::uint8_t>(icon.pixels);
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(
        pixels->data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4,
        [](guchar*, gpointer data) { delete static_cast<std::vector<std::uint8_t>*>(data); },
        pixels);
    gtk_window_set_default_icon(pixbuf);
    g_object_unref(pixbuf);
}

// Pages stay on the app scheme; links meant for a new window go to the system.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                       WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitURIRequest* request = webkit_navigation_action_get_request(
        webkit_navigation_policy_decision_get_navigation_action(navigation));
    const std::string_view uri = webkit_uri_request_get_uri(request);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        if (may_open_externally(uri)) {
            g_app_info_launch_default_for_uri(std::string(uri).c_str(), nullptr, nullptr);
        }
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (!uri.starts_with("quillstone://") && !uri.starts_with("about:")) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

using Window = WebWindows::Window;

// The app scheme serves the pages and the asset scheme local files; both are
// secure origins that may answer cross-origin requests.
WebKitWebContext* register_page_schemes(PageServing* serving) {
    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, kAppScheme, serve_app_page, serving, nullptr);
    webkit_web_context_register_uri_scheme(context, kAssetScheme, serve_local_file, serving,
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    for (const char* scheme : {kAppScheme, kAssetScheme}) {
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
    }
    return context;
}

// An undecorated top-level window of the definition's title, size and stacking.
GtkWidget* new_top_level(const WindowDefinition& spec) {
    GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(as_window(widget), std::string(spec.title).c_str());
    gtk_window_set_default_size(as_window(widget), spec.width, spec.height);
    gtk_window_set_decorated(as_window(widget), FALSE);
    gtk_window_set_resizable(as_window(widget), spec.resizable);
    if (spec.min_width > 0) {
        GdkGeometry geometry{};
        geometry.min_width = spec.min_width;
        geometry.min_height = spec.min_height;
        gtk_window_set_geometry_hints(as_window(widget), nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    if (spec.centred) gtk_window_set_position(as_window(widget), GTK_WIN_POS_CENTER);
    gtk_window_set_keep_above(as_window(widget), spec.keep_above);
    gtk_window_set_skip_taskbar_hint(as_window(widget), spec.keep_above);
    gtk_window_set_skip_pager_hint(as_window(widget), spec.keep_above);
    return widget;
}

// The diagnostics script, and the page's two message handlers: its requests
// to the bridge and its errors to the log.
WebKitUserContentManager* page_scripts(Window* window) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_add_script(
        content,
        webkit_user_script_new(kDiagnosticsScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_register_script_message_handler(content, "quillstone");
    webkit_user_content_manager_register_script_message_handler(content, "quillstoneDiagnostics");
    g_signal_connect(
        content, "script-message-received::quillstone",
        G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
            gchar* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
            static_cast<Window*>(data)->handle_request(text);
            g_free(text);
        }),
        window);
    g_signal_connect(
        content, "script-message-received::quillstoneDiagnostics",
        G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
            auto* self = static_cast<Window*>(data);
            gchar* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
            log::warn(kTarget, "Page error", {{"window", self->label}, {"error", text}});
            g_free(text);
        }),
        window);
    return content;
}

// The window's web view, with the page's scripts and no developer tools or
// clipboard access.
WebKitWebView* new_page_view(WebKitWebContext* context, Window* window) {
    WebKitUserContentManager* content = page_scripts(window);
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                              "user-content-manager", content, nullptr));
    g_object_unref(content);
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
    // The pages draw their own tips: without a compositor the window system's
    // are black boxes. Whenever the view asks for one, it is taken back.
    g_signal_connect(view, "notify::has-tooltip",
                     G_CALLBACK(+[](GtkWidget* widget, GParamSpec*, gpointer) {
                         if (gtk_widget_get_has_tooltip(widget)) {
                             gtk_widget_set_has_tooltip(widget, FALSE);
                         }
                     }),
                     nullptr);
    return view;
}

// A transparent window shows the desktop through the page where the page
// draws nothing; the others the program's dark background.
void paint_background(const Window& window, bool transparent) {
    if (transparent) {
        GdkScreen* screen = gtk_widget_get_screen(window.window);
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) {
            gtk_widget_set_visual(window.window, visual);
        }
        gtk_widget_set_app_paintable(window.window, TRUE);
        const GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(window.view, &clear);
    } else {
        GdkRGBA background;
        gdk_rgba_parse(&background, "#0F1117");
        webkit_web_view_set_background_color(window.view, &background);
    }
}

// The view's navigation policy, and its loads, failed loads and ended page
// processes (reloaded) in the log.
void connect_view_signals(Window* window) {
    WebKitWebView* view = window->view;
    g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), nullptr);
    g_signal_connect(view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                         if (event != WEBKIT_LOAD_FINISHED) return;
                         auto* self = static_cast<Window*>(data);
                         log::info(kTarget, "Page loaded", {{"window", self->label}});
                         self->page_loaded();
                     }),
                     window);
    g_signal_connect(view, "load-failed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                    gpointer data) -> gboolean {
                         log::warn(kTarget, "Page failed to load",
                                   {{"window", static_cast<Window*>(data)->label},
                                    {"uri", uri},
                                    {"error", error->message}});
                         return FALSE;
                     }),
                     window);
    g_signal_connect(
        view, "web-process-terminated",
        G_CALLBACK(+[](WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer data) {
            log::warn(kTarget, "Page process ended; reloading",
                      {{"window", static_cast<Window*>(data)->label}});
            webkit_web_view_reload(view);
        }),
        window);
}

// Closing a window hides it: the program lives on in the tray. Maps and
// unmaps keep `shown` up to date; focus changes go to the page.
void connect_window_signals(Window* window) {
    GtkWidget* widget = window->window;
    g_signal_connect(widget, "delete-event",
                     G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer) -> gboolean {
                         gtk_widget_hide(widget);
                         return TRUE;
                     }),
                     nullptr);
    auto mapped = +[](GtkWidget* widget, GdkEvent* event, gpointer data) -> gboolean {
        auto* self = static_cast<Window*>(data);
        self->mapped = event->type == GDK_MAP;
        // Mapped unseen is not shown.
        if (self->preparing) return FALSE;
        self->shown.store(self->mapped);
        if (self->mapped && self->loaded) keyboard_hold::mapped(widget);
        return FALSE;
    };
    g_signal_connect(widget, "map-event", G_CALLBACK(mapped), window);
    g_signal_connect(widget, "unmap-event", G_CALLBACK(mapped), window);
    auto focus_changed = +[](GtkWidget*, GdkEventFocus* event, gpointer data) -> gboolean {
        auto* self = static_cast<Window*>(data);
        self->owner->emit_to(self->label, "window-focus-changed", event->in != 0);
        return FALSE;
    };
    g_signal_connect(widget, "focus-in-event", G_CALLBACK(focus_changed), window);
    g_signal_connect(widget, "focus-out-event", G_CALLBACK(focus_changed), window);
}

void load_page(const Window& window, std::string_view page) {
    gtk_widget_show(GTK_WIDGET(window.view));
    gtk_widget_realize(window.window);
    const std::string uri = fmt::format("{}://localhost{}", kAppScheme, page);
    webkit_web_view_load_uri(window.view, uri.c_str());
}

// One window of the definitions: a GTK window holding its page's view, its
// signals connected and its page loading.
std::unique_ptr<Window> open_window(WebWindows* owner, WebKitWebContext* context,
                                    const WindowDefinition& spec) {
    auto window = std::make_unique<Window>();
    window->owner = owner;
    window->label = std::string(spec.label);
    window->prepared = spec.prepared;
    window->window = new_top_level(spec);
    window->view = new_page_view(context, window.get());
    paint_background(*window, spec.transparent);
    connect_view_signals(window.get());
    gtk_container_add(GTK_CONTAINER(window->window), GTK_WIDGET(window->view));
    connect_window_signals(window.get());
    load_page(*window, spec.page);
    return window;
}

}  // namespace

WebWindows::WebWindows(PageServing serving) : serving_(std::move(serving)) {}

WebWindows::~WebWindows() = default;

WebWindows::Window* WebWindows::find(std::string_view label) {
    auto found = windows_.find(label);
    return found == windows_.end() ? nullptr : found->second.get();
}

GtkWindow* WebWindows::gtk_window(std::string_view label) {
    Window* window = find(label);
    return window ? as_window(window->window) : nullptr;
}

void WebWindows::create(std::span<const WindowDefinition> definitions, const RgbaImage& icon,
                        std::shared_ptr<const Bridge> bridge) {
    bridge_ = std::move(bridge);
    set_default_icon(icon);
    WebKitWebContext* context = register_page_schemes(&serving_);
    for (const WindowDefinition& spec : definitions) {
        auto window = open_window(this, context, spec);
        windows_.emplace(window->label, std::move(window));
    }
}

void WebWindows::evaluate(std::string_view label, std::string script) {
    post_to_main([this, label = std::string(label), script = std::move(script)] {
        if (Window* window = find(label)) {
            webkit_web_view_evaluate_javascript(window->view, script.c_str(),
                                                static_cast<gssize>(script.size()), nullptr,
                                                nullptr, nullptr, nullptr, nullptr);
        }
    });
}

void WebWindows::broadcast(std::string_view event, const json::OrderedJson& payload) {
    const std::string script = event_script(event, payload);
    for (const auto& [label, window] : windows_) evaluate(label, script);
}

void WebWindows::emit_to(std::string_view label, std::string_view event,
                         const json::OrderedJson& payload) {
    evaluate(label, event_script(event, payload));
}

bool WebWindows::has_window(std::string_view label) {
    return find(label) != nullptr;
}

void WebWindows::show(std::string_view label) {
    if (Window* window = find(label)) window->shown.store(true);
    post_to_main([this, label = std::string(label)] {
        Window* window = find(label);
        if (window == nullptr) return;
        if (window->preparing) end_preparing(*window);
        // Unmapped by GTK just now (its preparation ended), though the X
        // server has not said so yet: the map to wait for is the next one.
        if (!gtk_widget_get_mapped(window->window)) window->mapped = false;
        gtk_widget_show(window->window);
        absorb_forwarded_key(window->window, window->view);
    });
}

void WebWindows::hide(std::string_view label) {
    if (Window* window = find(label)) window->shown.store(false);
    post_to_main([this, label = std::string(label)] {
        Window* window = find(label);
        if (window == nullptr) return;
        if (window->preparing) end_preparing(*window);
        keyboard_hold::hidden(window->window);
        gtk_widget_hide(window->window);
    });
}

void WebWindows::prepare(std::string_view label) {
    post_to_main([this, label = std::string(label)] {
        Window* window = find(label);
        GdkWindow* surface = window ? gtk_widget_get_window(window->window) : nullptr;
        if (surface == nullptr || window->preparing || window->shown.load()) return;
        window->preparing = true;
        // Unseen and out of reach: no pixel, no click, and past the window
        // manager, so that nothing it does for a new window (a frame, the
        // focus) touches the windows the user sees.
        apply_shape(window->window, std::vector<SurfaceRect>{});
        gdk_window_set_override_redirect(surface, TRUE);
        // Where it most likely opens first, at the size it opens with there.
        if (GdkDisplay* display = gdk_display_get_default()) {
            GdkMonitor* primary = gdk_display_get_primary_monitor(display);
            if (primary == nullptr && gdk_display_get_n_monitors(display) > 0) {
                primary = gdk_display_get_monitor(display, 0);
            }
            if (primary != nullptr) {
                GdkRectangle area;
                gdk_monitor_get_geometry(primary, &area);
                gtk_window_resize(as_window(window->window), area.width, area.height);
                gtk_window_move(as_window(window->window), area.x, area.y);
            }
        }
        gtk_widget_show(window->window);
        emit_to(label, "window-prepare", json::OrderedJson{{"composited", composited()}});
        // A page that never says it has drawn ends it too.
        g_timeout_add_seconds(
            kLongestPreparation,
            +[](gpointer data) -> gboolean {
                auto* self = static_cast<Window*>(data);
                self->owner->prepared(self->label);
                return G_SOURCE_REMOVE;
            },
            window);
    });
}

void WebWindows::prepared(std::string_view label) {
    post_to_main([this, label = std::string(label)] {
        Window* window = find(label);
        if (window != nullptr && window->preparing) end_preparing(*window);
    });
}

void WebWindows::end_preparing(Window& window) {
    window.preparing = false;
    // Unmapped, it becomes a window like any other for its next map.
    gtk_widget_hide(window.window);
    if (GdkWindow* surface = gtk_widget_get_window(window.window)) {
        gdk_window_set_override_redirect(surface, FALSE);
    }
    apply_shape(window.window, window.shape);
}

void WebWindows::set_shape(std::string_view label,
                           std::optional<std::vector<SurfaceRect>> surfaces) {
    post_to_main([this, label = std::string(label), surfaces = std::move(surfaces)] {
        Window* window = find(label);
        if (window == nullptr) return;
        window->shape = surfaces;
        if (!window->preparing) apply_shape(window->window, window->shape);
    });
}

bool WebWindows::is_shown(std::string_view label) {
    Window* window = find(label);
    return window != nullptr && window->shown.load();
}

bool WebWindows::composited() {
    return call_on_main<bool>([] {
        GdkScreen* screen = gdk_screen_get_default();
        return screen != nullptr && gdk_screen_is_composited(screen) != 0;
    });
}

void WebWindows::unminimize(std::string_view label) {
    post_to_main([this, label = std::string(label)] {
        if (GtkWindow* window = gtk_window(label)) gtk_window_deiconify(window);
    });
}

void WebWindows::focus(std::string_view label) {
    post_to_main([this, label = std::string(label)] {
        Window* window = find(label);
        if (window == nullptr) return;
        // Typing starts at once, while the window is still on its way.
        if (!window->mapped) {
            keyboard_hold::hold();
            keyboard_hold::await(window->window);
        }
        gtk_window_present(as_window(window->window));
    });
}

void WebWindows::minimize(std::string_view label) {
    post_to_main([this, label = std::string(label)] {
        if (GtkWindow* window = gtk_window(label)) gtk_window_iconify(window);
    });
}

void WebWindows::toggle_maximize(std::string_view label) {
    post_to_main([this, label = std::string(label)] {
        GtkWindow* window = gtk_window(label);
        if (window == nullptr) return;
        if (gtk_window_is_maximized(window)) {
            gtk_window_unmaximize(window);
        } else {
            gtk_window_maximize(window);
        }
    });
}

bool WebWindows::is_maximized(std::string_view label) {
    return call_on_main<bool>([this, label = std::string(label)] {
        GtkWindow* window = gtk_window(label);
        return window != nullptr && gtk_window_is_maximized(window) != 0;
    });
}

void WebWindows::start_dragging(std::string_view label) {
    post_to_main([this, label = std::string(label)] {
        GtkWindow* window = gtk_window(label);
        GdkDisplay* display = gdk_display_get_default();
        if (window == nullptr || display == nullptr) return;
        GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
        gint x = 0, y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        gtk_window_begin_move_drag(window, 1, x, y, GDK_CURRENT_TIME);
    });
}

void WebWindows::take_startup_id(std::string_view label, const std::string& startup_id) {
    if (startup_id.empty()) return;
    post_to_main([this, label = std::string(label), startup_id] {
        if (GtkWindow* window = gtk_window(label)) {
            gtk_window_set_startup_id(window, startup_id.c_str());
        }
    });
}

void WebWindows::set_size(std::string_view label, Size size) {
    post_to_main([this, label = std::string(label), size] {
        if (GtkWindow* window = gtk_window(label)) {
            gtk_window_resize(window, std::max(1, size.width), std::max(1, size.height));
        }
    });
}

void WebWindows::set_position(std::string_view label, Point position) {
    post_to_main([this, label = std::string(label), position] {
        if (GtkWindow* window = gtk_window(label)) gtk_window_move(window, position.x, position.y);
    });
}

void WebWindows::set_ignore_mouse(std::string_view label, bool ignore) {
    post_to_main([this, label = std::string(label), ignore] {
        GtkWindow* window = gtk_window(label);
        if (window == nullptr) return;
        cairo_region_t* nothing = ignore ? cairo_region_create() : nullptr;
        gtk_widget_input_shape_combine_region(GTK_WIDGET(window), nothing);
        if (nothing) cairo_region_destroy(nothing);
    });
}

std::optional<Point> WebWindows::outer_position(std::string_view label) {
    return call_on_main<std::optional<Point>>(
        [this, label = std::string(label)]() -> std::optional<Point> {
            GtkWindow* window = gtk_window(label);
            if (window == nullptr) return std::nullopt;
            gint x = 0, y = 0;
            gtk_window_get_position(window, &x, &y);
            return Point{x, y};
        });
}

std::optional<Size> WebWindows::outer_size(std::string_view label) {
    return call_on_main<std::optional<Size>>(
        [this, label = std::string(label)]() -> std::optional<Size> {
            GtkWindow* window = gtk_window(label);
            if (window == nullptr) return std::nullopt;
            gint width = 0, height = 0;
            gtk_window_get_size(window, &width, &height);
            return Size{width, height};
        });
}

std::optional<std::vector<Monitor>> WebWindows::monitors() {
    return call_on_main<std::optional<std::vector<Monitor>>>(
        []() -> std::optional<std::vector<Monitor>> {
            GdkDisplay* display = gdk_display_get_default();
            if (display == nullptr) return std::nullopt;
            std::vector<Monitor> list;
            for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
                list.push_back(describe(gdk_display_get_monitor(display, i), i));
            }
            return list;
        });
}

std::optional<Monitor> WebWindows::current_monitor(std::string_view label) {
    return call_on_main<std::optional<Monitor>>(
        [this, label = std::string(label)]() -> std::optional<Monitor> {
            GtkWindow* window = gtk_window(label);
            GdkDisplay* display = gdk_display_get_default();
            GdkWindow* surface = window ? gtk_widget_get_window(GTK_WIDGET(window)) : nullptr;
            if (surface == nullptr || display == nullptr) return std::nullopt;
            GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, surface);
            if (monitor == nullptr) return std::nullopt;
            return describe(monitor, monitor_index(display, monitor));
        });
}

std::optional<Monitor> WebWindows::primary_monitor() {
    return call_on_main<std::optional<Monitor>>([]() -> std::optional<Monitor> {
        GdkDisplay* display = gdk_display_get_default();
        if (display == nullptr) return std::nullopt;
        GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
        if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) {
            monitor = gdk_display_get_monitor(display, 0);
        }
        if (monitor == nullptr) return std::nullopt;
        return describe(monitor, monitor_index(display, monitor));
    });
}

std::optional<Point> WebWindows::cursor_position() {
    return call_on_main<std::optional<Point>>([]() -> std::optional<Point> {
        GdkDisplay* display = gdk_display_get_default();
        if (display == nullptr) return std::nullopt;
        GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
        if (pointer == nullptr) return std::nullopt;
        gint x = 0, y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        return Point{x, y};
    });
}

}  // namespace app_lib::shell::gtk
