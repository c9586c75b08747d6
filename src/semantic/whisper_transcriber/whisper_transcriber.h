// The speech transcriber: a Whisper encoder-decoder turns the speech of an
// audio or video file into plain text, 30-second window by window (at most 20
// windows, the first 10 minutes), decoding each greedily without a language
// token. The system loads no speech model itself; a loaded WhisperTranscriber
// placed behind its lock in the pipeline's slot is what makes audio files get
// transcripts. Transcription runs on the caller's thread under the handle's
// lock for the whole file.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

#include "lib/error.h"
#include "lib/poison_lock.h"
#include "ml/device.h"
#include "ml/log_mel.h"
#include "ml/whisper.h"
#include "semantic/media_models.h"
#include "tokenizer/tokenizer.h"

namespace app_lib::semantic::whisper_transcriber {

inline constexpr std::size_t kWindowSamples = 480000;  // 30 s at 16 kHz
inline constexpr std::size_t kMaxWindows = 20;
inline constexpr std::size_t kFeatureFrames = 3000;
inline constexpr std::size_t kMaxDecodedTokens = 224;

struct WhisperTranscriber {
    ml::WhisperModel model;
    tokenizer::Tokenizer tokenizer;
    ml::Device device;
    // Holds the mel filter bank that matches the model (n_mel × 201 weights).
    ml::LogMelSpectrogram spectrogram;
    // Buffers of a window, kept between calls (the lock serialises them).
    ml::WhisperWorkspace workspace{};
    std::vector<float> window{}, features{}, logits{};
};

using WhisperHandle = std::shared_ptr<PoisonLock<WhisperTranscriber>>;
WhisperHandle make_whisper_handle(WhisperTranscriber transcriber);

// A model folder in the hub's layout: config.json, model.safetensors and a
// tokenizer.json holding Whisper's special tokens; the filter bank is Whisper's
// own for the model's mel bins.
Result<WhisperTranscriber> load_whisper_transcriber(const std::filesystem::path& folder,
                                                    bool force_cpu);

// The transcript (possibly empty) of the file's default audio track.
Result<std::string> transcribe_media(WhisperTranscriber& transcriber,
                                     const std::filesystem::path& path);
// transcribe_media under the handle's lock.
Result<std::string> transcribe_audio_file(const WhisperHandle& handle,
                                          const std::filesystem::path& path);

// The loaded model as the indexing pipeline reaches it.
std::shared_ptr<SpeechTranscriber> loaded_speech_transcriber(WhisperHandle handle);

}  // namespace app_lib::semantic::whisper_transcriber
