// The one table of the models the program downloads: what each is called,
// what it is for, which profiles use it and how much each downloads. The
// model list (`get_model_status`) serves it to every page, so the wizard, Home
// and Settings show the same names and sizes; and a failed download's reason
// in plain words, for the person who has to act on it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace app_lib::commands {

// A model as one profile downloads it.
struct ModelDownload {
    std::string_view model;     // the published model's name
    std::uint32_t size_mb = 0;  // decimal megabytes, as the hub counts them
};

struct RegisteredModel {
    std::string_view key;  // the `modelKey` of `retry_model_download`
    std::string_view label;
    std::string_view feature;     // what it is for, one line
    std::string_view cache_word;  // names its folder in the model cache
    bool lazy = false;            // loaded on first use, not after start-up
    // Per profile, in the order "lite", "balanced", "max"; none: not used.
    std::optional<ModelDownload> lite, balanced, max;

    // The download of `profile`; none when that profile does not use it or
    // the name is not a profile.
    std::optional<ModelDownload> download_for(std::string_view profile) const;
};

// Text search, image search, image captions, result ranking, AI assistant.
std::span<const RegisteredModel> model_registry();

// What went wrong, said for a person: "Can't reach the model server at
// 127.0.0.1:9", "The model server at hub.local has no such file (HTTP 404)".
// The error text itself stays the detail.
std::string failure_reason(std::string_view error);

}  // namespace app_lib::commands
