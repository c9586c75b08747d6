// Media models for tests of the enrichment, each giving one fixed answer: a
// captioner that sees "a grey square", a transcriber that hears "hello
// there", an image embedder whose vectors are all 0.5.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "semantic/media_models.h"

namespace app_lib::test {

struct ScriptedCaptioner final : semantic::ImageCaptioner {
    Result<std::string> caption_image(const std::filesystem::path&) override {
        return "a grey square";
    }
};

struct ScriptedTranscriber final : semantic::SpeechTranscriber {
    Result<std::string> transcribe_audio_file(const std::filesystem::path&) override {
        return "hello there";
    }
};

struct ScriptedImageEmbedder final : semantic::ImageEmbedder {
    Result<std::vector<float>> embed_image(const std::filesystem::path&) override {
        return std::vector<float>(512, 0.5f);
    }
};

}  // namespace app_lib::test
