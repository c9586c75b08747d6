// Audio files for tests: noise of a chosen length written with libsndfile,
// tagged with TagLib.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace app_lib::test {

enum class AudioContainer { wav, flac, ogg, mp3 };

// `seconds` of quiet noise (so that compressed containers keep a real
// bitrate), mono 16-bit (Vorbis for ogg, MPEG layer III for mp3) at
// `sample_rate`.
void write_noise(const std::filesystem::path& path, AudioContainer container, double seconds,
                 int sample_rate = 8000);

// The samples exactly as given: a WAV of 32-bit floats, `channels` interleaved.
void write_float_wav(const std::filesystem::path& path, std::span<const float> interleaved,
                     int channels, int sample_rate);

struct AudioTags {
    std::optional<std::string> title{};
    std::optional<std::string> artist{};
    std::optional<std::string> album{};
    std::optional<std::string> genre{};
    unsigned year = 0;
};

// Writes the set fields into the file's standard tag.
void write_tags(const std::filesystem::path& path, const AudioTags& tags);

}  // namespace app_lib::test
