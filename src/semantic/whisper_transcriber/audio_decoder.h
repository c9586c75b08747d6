// Decoding of an audio or video file's default audio track into interleaved
// 32-bit float samples, through FFmpeg's libraries. Packets that fail to
// decode are skipped; the first read error of the container ends the reading
// with what was gathered. Reading stops once `max_seconds` of audio are in, so
// a long file is never decoded whole.
#pragma once

#include <filesystem>
#include <vector>

#include "lib/error.h"

namespace app_lib::semantic::whisper_transcriber {

struct DecodedAudio {
    std::vector<float> interleaved;
    int channels = 1;
    int sample_rate = 0;
};

Result<DecodedAudio> decode_audio(const std::filesystem::path& path, double max_seconds);

}  // namespace app_lib::semantic::whisper_transcriber
