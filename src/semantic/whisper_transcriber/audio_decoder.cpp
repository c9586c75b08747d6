// FFmpeg demuxing and decoding of the default audio track.
#include "semantic/whisper_transcriber/audio_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>

namespace app_lib::semantic::whisper_transcriber {
namespace {

// Turns an FFmpeg status code into its message. The buffer starts zeroed and has the size FFmpeg
// defines for such texts, so the returned string is terminated.
std::string av_error_text(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// These deleters let unique_ptr own FFmpeg objects. The FFmpeg functions take the address of a
// pointer in order to null it, which here clears only the by-value parameter.
struct FormatClose {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct CodecFree {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct PacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct FrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};

template <typename T>
float sample_value(const uint8_t* data, size_t index) {
    // Copying the bytes instead of casting the pointer avoids any alignment or aliasing demand on
    // the raw plane data.
    T value;
    std::memcpy(&value, data + index * sizeof(T), sizeof(T));
    // Unsigned 8-bit audio has its silence at 128, so 0 becomes -1.0, 128 becomes 0.0 and 255
    // becomes about 0.992.
    if constexpr (std::is_same_v<T, uint8_t>) return (static_cast<float>(value) - 128.0f) / 128.0f;
    if constexpr (std::is_same_v<T, int16_t>) return static_cast<float>(value) / 32768.0f;
    // The division runs in double and narrows afterwards, since a float cannot hold every 32-bit
    // integer. The lowest value, -2147483648, gives exactly -1.0.
    if constexpr (std::is_same_v<T, int32_t>) return static_cast<float>(value / 2147483648.0);
    if constexpr (std::is_same_v<T, int64_t>)
        return static_cast<float>(value / 9223372036854775808.0);
    // Only float and double samples get this far. They are neither scaled nor clamped, so values
    // beyond ±1 pass through.
    return static_cast<float>(value);
}

// Appends the frame's samples, interleaved, as floats; false for a format this
// reader does not know.
template <typename T>
void append_frame(const AVFrame& frame, int channels, bool planar, std::vector<float>& out) {
    const size_t count = static_cast<size_t>(frame.nb_samples);
    const size_t start = out.size();
    // Grows the vector once for the whole frame, then fills it by index. Earlier frames stay in
    // front of `start`.
    out.resize(start + count * channels);
    for (size_t i = 0; i < count; ++i) {
        for (int c = 0; c < channels; ++c) {
            // Planar frames keep one plane per channel, indexed by i alone. Packed frames keep all
            // channels in plane 0: with 2 channels, sample 3 of channel 1 lies at 3 · 2 + 1 = 7.
            // extended_data also reaches the planes of frames with more channels than the fixed
            // data array holds.
            out[start + i * channels + c] =
                planar ? sample_value<T>(frame.extended_data[c], i)
                       : sample_value<T>(frame.extended_data[0], i * channels + c);
        }
    }
}

bool append_samples(const AVFrame& frame, int channels, std::vector<float>& out) {
    const auto format = static_cast<AVSampleFormat>(frame.format);
    const bool planar = av_sample_fmt_is_planar(format) != 0;
    // Mapping to the packed equivalent lets one case serve both layouts: planar float arrives as
    // AV_SAMPLE_FMT_FLT, and `planar` remembers how to read it.
    switch (av_get_packed_sample_fmt(format)) {
        case AV_SAMPLE_FMT_U8:
            append_frame<uint8_t>(frame, channels, planar, out);
            return true;
        case AV_SAMPLE_FMT_S16:
            append_frame<int16_t>(frame, channels, planar, out);
            return true;
        case AV_SAMPLE_FMT_S32:
            append_frame<int32_t>(frame, channels, planar, out);
            return true;
        case AV_SAMPLE_FMT_S64:
            append_frame<int64_t>(frame, channels, planar, out);
            return true;
        case AV_SAMPLE_FMT_FLT:
            append_frame<float>(frame, channels, planar, out);
            return true;
        case AV_SAMPLE_FMT_DBL:
            append_frame<double>(frame, channels, planar, out);
            return true;
        default:
            return false;
    }
}

// Takes every frame the decoder has ready; frames of another channel count or
// an unknown sample format are skipped like undecodable packets.
void receive_frames(AVCodecContext& decoder, AVFrame& frame, DecodedAudio& audio) {
    // Any nonzero result ends the loop, be it a need for more input, the end of the stream or an
    // error. Emptying the decoder here lets it accept the next packet.
    while (avcodec_receive_frame(&decoder, &frame) == 0) {
        // An equal channel count keeps the reads inside the frame and `interleaved` a whole number
        // of channel groups. A frame that states no channels counts as mono, matching the fallback
        // of 1 in decode_audio.
        if (frame.ch_layout.nb_channels == audio.channels ||
            (audio.channels == 1 && frame.ch_layout.nb_channels == 0)) {
            append_samples(frame, audio.channels, audio.interleaved);
        }
        av_frame_unref(&frame);
    }
}

}  // namespace

Result<DecodedAudio> decode_audio(const std::filesystem::path& path, double max_seconds) {
    // Opening the file once beforehand gives the system's own message for a missing or unreadable
    // file, rather than FFmpeg's probing error.
    if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
        std::fclose(file);
    } else {
        return fail(std::error_code(errno, std::generic_category()).message());
    }
    AVFormatContext* opened = nullptr;
    if (int code = avformat_open_input(&opened, path.c_str(), nullptr, nullptr); code < 0) {
        return fail("Failed to probe audio format: {}", av_error_text(code));
    }
    // Ownership starts only after success, because avformat_open_input frees the context itself
    // when it fails.
    std::unique_ptr<AVFormatContext, FormatClose> format(opened);
    if (int code = avformat_find_stream_info(format.get(), nullptr); code < 0) {
        return fail("Failed to probe audio format: {}", av_error_text(code));
    }
    const AVCodec* codec = nullptr;
    // Asking for the decoder as well makes the search pass over streams that FFmpeg cannot decode.
    // A file whose audio has no decoder therefore also ends in "No audio track found".
    const int track = av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (track < 0) return fail("No audio track found");
    const AVCodecParameters& parameters = *format->streams[track]->codecpar;
    // The rate sizes the sample limit below and later divides in resample_linear, so zero must not
    // get past this point.
    if (parameters.sample_rate <= 0) return fail("No sample rate");
    DecodedAudio audio;
    audio.sample_rate = parameters.sample_rate;
    audio.channels = parameters.ch_layout.nb_channels > 0 ? parameters.ch_layout.nb_channels : 1;

    std::unique_ptr<AVCodecContext, CodecFree> decoder(avcodec_alloc_context3(codec));
    if (!decoder) return fail("Failed to create audio decoder: out of memory");
    // The stream's parameters must be in the context before avcodec_open2, as many codecs need
    // their setup data when they open.
    if (int code = avcodec_parameters_to_context(decoder.get(), &parameters); code < 0) {
        return fail("Failed to create audio decoder: {}", av_error_text(code));
    }
    if (int code = avcodec_open2(decoder.get(), codec, nullptr); code < 0) {
        return fail("Failed to create audio decoder: {}", av_error_text(code));
    }

    // One sample more than the limit, for the interpolation at its end.
    const size_t wanted =
        (static_cast<size_t>(std::ceil(max_seconds * audio.sample_rate)) + 1) * audio.channels;
    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    if (!packet || !frame) return fail("Failed to create audio decoder: out of memory");
    // `wanted` counts floats, not sample groups: 600 seconds of 44100 Hz stereo give (26460000 +
    // 1) · 2 = 52920002. The end of the file and a read error both end the loop without failing
    // the call.
    while (audio.interleaved.size() < wanted && av_read_frame(format.get(), packet.get()) >= 0) {
        // Packets of other tracks and packets the decoder refuses are passed over, yet the unref
        // below still runs for them, since each successful read hands over a packet that must be
        // released.
        if (packet->stream_index == track &&
            avcodec_send_packet(decoder.get(), packet.get()) == 0) {
            receive_frames(*decoder, *frame, audio);
        }
        av_packet_unref(packet.get());
    }
    // The null packet starts draining, which releases frames the decoder held back. It is needed
    // only when the file ended before the limit.
    if (audio.interleaved.size() < wanted && avcodec_send_packet(decoder.get(), nullptr) == 0) {
        receive_frames(*decoder, *frame, audio);
    }
    // The last frame can overshoot. `wanted` is a multiple of the channel count, so the cut leaves
    // no partial group.
    if (audio.interleaved.size() > wanted) audio.interleaved.resize(wanted);
    return audio;
}

}  // namespace app_lib::semantic::whisper_transcriber
