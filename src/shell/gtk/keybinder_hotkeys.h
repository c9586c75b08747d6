// Global hotkeys on X11 through keybinder: a shortcut is grabbed by its
// accelerator text, the key and exactly its modifiers (Shift included); a
// press calls the handler on the GTK thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "shell/hotkeys.h"

namespace app_lib::shell::gtk {

class KeybinderHotkeys final : public HotkeyFacility {
  public:
    explicit KeybinderHotkeys(std::function<void(const app::Shortcut&)> on_press);
    ~KeybinderHotkeys() override;

    Status register_shortcut(const app::Shortcut& shortcut) override;
    void unregister_shortcut(const app::Shortcut& shortcut) override;

    struct Binding;
    void on_press(const app::Shortcut& shortcut);

  private:
    std::function<void(const app::Shortcut&)> on_press_;
    std::mutex mutex_;
    std::map<std::string, std::unique_ptr<Binding>> bindings_;
};

}  // namespace app_lib::shell::gtk
