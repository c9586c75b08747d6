// What the application shell needs of the language model: a narrow interface
// that the model subsystem implements and that tests fake.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace app_lib::app {

// The language-model handle as the shell uses it; copies share the model.
class LanguageModel {
  public:
    virtual ~LanguageModel() = default;
    virtual bool is_loaded() = 0;
    // Waits for a running generation or load to end, then drops the model.
    virtual void unload() = 0;
    // Time since the model was last used; none while no model is loaded.
    virtual std::optional<std::chrono::nanoseconds> idle_time() = 0;
    // Set once the chat asked for the model; it is then never unloaded for idleness.
    virtual bool keep_loaded() = 0;
    virtual void cancel_background_generation() = 0;
    virtual void cancel_interactive_generation() = 0;
    // The performance profile that chooses the model loaded on demand.
    virtual void set_profile(const std::string& profile) = 0;
};

}  // namespace app_lib::app
