/*
 * Makes audio files on disk for tests and fills in their tags. A writer describes the format to
 * libsndfile, opens the file, writes the frames and closes it; tagging opens a file that already
 * exists, so it comes after a writer. A file that cannot be opened, tagged or saved throws
 * std::runtime_error.
 */
#include "support/audio_fixtures.h"

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include <sndfile.h>
#include <taglib/fileref.h>
#include <taglib/tag.h>

namespace app_lib::test {

void write_noise(const std::filesystem::path& path, AudioContainer container, double seconds,
                 int sample_rate) {
    SF_INFO info{};
    info.samplerate = sample_rate;
    info.channels = 1;
    switch (container) {
        case AudioContainer::wav:
            info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
            break;
        case AudioContainer::flac:
            info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
            break;
        case AudioContainer::ogg:
            info.format = SF_FORMAT_OGG | SF_FORMAT_VORBIS;
            break;
        case AudioContainer::mp3:
            info.format = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
            break;
    }
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    // There is no handle to ask after a failed open, so the null one is used to get the reason.
    if (!file)
        throw std::runtime_error(std::string("cannot write test audio: ") + sf_strerror(nullptr));
    // With one channel a frame is one sample: 0.5 seconds at 8000 Hz make 4000. `seconds` must not
    // be negative, as the count becomes a size.
    const auto frames = static_cast<sf_count_t>(std::llround(seconds * sample_rate));
    std::vector<short> samples(static_cast<std::size_t>(frames));
    // The fixed start gives the same samples on every run.
    std::uint32_t state = 12345;
    for (short& sample : samples) {
        state = state * 1664525u + 1013904223u;
        // The top 12 bits, 0 to 4095, move to -2048 to 2047, a sixteenth of full scale; the first
        // sample is 83 - 2048 = -1965.
        sample = static_cast<short>(static_cast<int>(state >> 20) - 2048);
    }
    sf_writef_short(file, samples.data(), frames);
    sf_close(file);
}

void write_float_wav(const std::filesystem::path& path, std::span<const float> interleaved,
                     int channels, int sample_rate) {
    SF_INFO info{};
    info.samplerate = sample_rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file)
        throw std::runtime_error(std::string("cannot write test audio: ") + sf_strerror(nullptr));
    // The count is in frames, not values: 6 floats on 2 channels are 3 frames.
    sf_writef_float(file, interleaved.data(),
                    static_cast<sf_count_t>(interleaved.size() / static_cast<size_t>(channels)));
    sf_close(file);
}

void write_tags(const std::filesystem::path& path, const AudioTags& tags) {
    TagLib::FileRef file(path.c_str());
    if (file.isNull() || !file.tag()) throw std::runtime_error("cannot tag " + path.string());
    TagLib::Tag& tag = *file.tag();
    if (tags.title) tag.setTitle(TagLib::String(*tags.title, TagLib::String::UTF8));
    if (tags.artist) tag.setArtist(TagLib::String(*tags.artist, TagLib::String::UTF8));
    if (tags.album) tag.setAlbum(TagLib::String(*tags.album, TagLib::String::UTF8));
    if (tags.genre) tag.setGenre(TagLib::String(*tags.genre, TagLib::String::UTF8));
    // Year 0 means unset, while a text field may be set to an empty string.
    if (tags.year) tag.setYear(tags.year);
    if (!file.save()) throw std::runtime_error("cannot save tags of " + path.string());
}

}  // namespace app_lib::test
