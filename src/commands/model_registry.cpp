/*
 * Holds the fixed table of five downloadable models and turns raw load errors into sentences for
 * the user. The table is built on first use, partly from the language-model registry, and callers
 * get a span over that static storage. Error texts go another way: the server is cut out of the
 * text, then known phrases are tested in a fixed order and the first match decides the sentence.
 */
#include "commands/model_registry.h"

#include <array>

#include <fmt/format.h>

#include "llm/registry.h"

namespace app_lib::commands {
namespace {

// Both results are dereferenced unchecked, so the profile must have a registered language model;
// the table asks only for "balanced" and "max". The returned name is a view, so the text behind
// display_name must outlive the table.
ModelDownload language_model(std::string_view profile) {
    const llm::LlmModelSpec* spec = llm::find_llm_model(*llm::model_id_for_profile(profile));
    return {spec->display_name, spec->size_mb};
}

const std::array<RegisteredModel, 5>& registry() {
    // A function-local static, so the language-model registry is first consulted when somebody
    // asks for the table, not during static initialization. Its entries then stay in place, which
    // keeps the spans handed out valid.
    static const std::array<RegisteredModel, 5> kModels{{
        {.key = "embedder",
         .label = "Text search",
         .feature = "Multilingual keyword + semantic search across your files",
         .cache_word = "minilm",
         .lite = ModelDownload{"paraphrase-multilingual-MiniLM-L12-v2", 471},
         .balanced = ModelDownload{"paraphrase-multilingual-MiniLM-L12-v2", 471},
         .max = ModelDownload{"paraphrase-multilingual-MiniLM-L12-v2", 471}},
        {.key = "clip",
         .label = "Image search",
         .feature = "Find photos by describing what's in them",
         .cache_word = "clip-vit",
         .lite = ModelDownload{"CLIP ViT-B/32", 605},
         .balanced = ModelDownload{"CLIP ViT-B/32", 605},
         .max = ModelDownload{"CLIP ViT-B/32", 605}},
        {.key = "captioner",
         .label = "Image captions",
         .feature = "Describes each image in a sentence, so it can be searched",
         .cache_word = "moondream",
         .lite = std::nullopt,
         .balanced = ModelDownload{"Moondream 2 (Q4)", 1400},
         .max = ModelDownload{"Moondream 2 (Q4)", 1400}},
        {.key = "reranker",
         .label = "Result ranking",
         .feature = "Reads the best matches closely to put the right one first",
         .cache_word = "bge-reranker",
         .lazy = true,
         .lite = std::nullopt,
         .balanced = ModelDownload{"BGE reranker v2 m3", 2270},
         .max = ModelDownload{"BGE reranker v2 m3", 2270}},
        {.key = "llm",
         .label = "AI assistant",
         .feature = "File Q&A, summaries, AI rename",
         .cache_word = "qwen",
         .lazy = true,
         .lite = std::nullopt,
         .balanced = language_model("balanced"),
         .max = language_model("max")},
    }};
    return kModels;
}

// "host:port" of the address in "request to ADDRESS failed: …", else empty.
std::string_view server_of(std::string_view error) {
    constexpr std::string_view kRequest = "request to ";
    const std::size_t request = error.find(kRequest);
    if (request == std::string_view::npos) return {};
    std::string_view address = error.substr(request + kRequest.size());
    const std::size_t scheme = address.find("://");
    if (scheme == std::string_view::npos) return {};
    address.remove_prefix(scheme + 3);
    // Cuts at the first slash or space: "hub.local:80/m failed" gives "hub.local:80". With neither
    // present, the rest of the text is taken. The result points into the error text and lives no
    // longer than it.
    return address.substr(0, address.find_first_of("/ "));
}

// The match is case-sensitive, so the phrases in failure_reason must keep the exact spelling of
// the errors.
bool has(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

}  // namespace

std::optional<ModelDownload> RegisteredModel::download_for(std::string_view profile) const {
    if (profile == "lite") return lite;
    if (profile == "balanced") return balanced;
    if (profile == "max") return max;
    return std::nullopt;
}

std::span<const RegisteredModel> model_registry() {
    return registry();
}

std::string failure_reason(std::string_view error) {
    // Tested before the server is looked for, so a full disk is reported as such even when the
    // error also names a request.
    if (has(error, "disk is almost full") || has(error, "No space left")) {
        return "Not enough free disk space for the model";
    }
    if (error.starts_with("mode_blocked:")) return "Paused while the app mode holds models back";
    const std::string_view server = server_of(error);
    // Without an address there is no server to name, so only the general sentences remain; the
    // checks below can rely on a non-empty server.
    if (server.empty()) {
        if (has(error, "corrupt") || has(error, "stopped after")) {
            return "The download was cut short; it starts again on retry";
        }
        return "The model could not be loaded";
    }
    if (has(error, "Couldn't connect") || has(error, "Failed to connect") ||
        has(error, "no connection to the server") || has(error, "Connection refused")) {
        return fmt::format("Can't reach the model server at {}", server);
    }
    if (has(error, "resolve host") || has(error, "Could not resolve")) {
        return fmt::format("Can't find the model server {}", server);
    }
    if (const std::size_t status = error.find("HTTP status "); status != std::string_view::npos) {
        // 12 is the length of "HTTP status ", so "HTTP status 503" yields "503". A text that ends
        // early gives a shorter code, not an exception, because the start never passes the end.
        const std::string_view code = error.substr(status + 12, 3);
        if (code == "404") return fmt::format("The model server at {} has no such model", server);
        return fmt::format("The model server at {} refused the download (HTTP {})", server, code);
    }
    if (has(error, "stalled") || has(error, "sent nothing") || has(error, "did not finish")) {
        return fmt::format("The download from {} stalled", server);
    }
    return fmt::format("The download from {} failed", server);
}

}  // namespace app_lib::commands
