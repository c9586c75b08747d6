#include "shell/gtk/main_thread.h"

#include <atomic>
#include <thread>

#include <gtk/gtk.h>

namespace app_lib::shell::gtk {

namespace {
std::atomic<std::thread::id> main_thread_id{};
}  // namespace

void mark_main_thread() {
    main_thread_id.store(std::this_thread::get_id());
}

// The default context is owned only while the loop runs; the set-up step runs before it.
bool on_main_thread() {
    return std::this_thread::get_id() == main_thread_id.load();
}

void request_quit() {
    post_to_main([] { gtk_main_quit(); });
}

void post_to_main(std::function<void()> work) {
    if (on_main_thread()) {
        work();
        return;
    }
    auto* boxed = new std::function<void()>(std::move(work));
    g_main_context_invoke_full(
        g_main_context_default(), G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace app_lib::shell::gtk
