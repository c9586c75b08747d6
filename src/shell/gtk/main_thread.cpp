#include "shell/gtk/main_thread.h"

#include <gtk/gtk.h>

namespace app_lib::shell::gtk {

bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()) != 0; }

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
