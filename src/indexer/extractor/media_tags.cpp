#include "indexer/extractor/media_tags.h"

#include <cerrno>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <taglib/apetag.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/tag.h>
#include <taglib/tfilestream.h>
#include <taglib/tpropertymap.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include "indexer/extractor/refusal.h"
#include "lib/utf8.h"

namespace app_lib::indexer::extractor {
namespace {

std::string to_utf8(const TagLib::String& text) {
    return text.to8Bit(true);
}

// The file's tag of its primary tag type, else the first tag it has, else none.
TagLib::Tag* chosen_tag(TagLib::File& file) {
    auto first_present = [](std::initializer_list<std::pair<bool, TagLib::Tag*>> tags) {
        for (const auto& [present, tag] : tags) {
            if (present) return tag;
        }
        return static_cast<TagLib::Tag*>(nullptr);
    };
    if (auto* mpeg = dynamic_cast<TagLib::MPEG::File*>(&file)) {
        return first_present({{mpeg->hasID3v2Tag(), mpeg->ID3v2Tag()},
                              {mpeg->hasAPETag(), mpeg->APETag()},
                              {mpeg->hasID3v1Tag(), mpeg->ID3v1Tag()}});
    }
    if (auto* flac = dynamic_cast<TagLib::FLAC::File*>(&file)) {
        return first_present({{flac->hasXiphComment(), flac->xiphComment()},
                              {flac->hasID3v2Tag(), flac->ID3v2Tag()},
                              {flac->hasID3v1Tag(), flac->ID3v1Tag()}});
    }
    if (auto* wav = dynamic_cast<TagLib::RIFF::WAV::File*>(&file)) {
        return first_present(
            {{wav->hasID3v2Tag(), wav->ID3v2Tag()}, {wav->hasInfoTag(), wav->InfoTag()}});
    }
    if (auto* mp4 = dynamic_cast<TagLib::MP4::File*>(&file)) {
        return mp4->hasMP4Tag() ? mp4->tag() : nullptr;
    }
    return file.tag();
}

std::optional<std::string> tag_text(const TagLib::PropertyMap& properties, const char* key) {
    const auto it = properties.find(key);
    if (it == properties.end() || it->second.isEmpty()) return std::nullopt;
    return to_utf8(it->second.front());
}

// "Duration: m:ss" with unpadded minutes, so an hour and a bit shows 60:05.
void describe_duration(const TagLib::FileRef& file, nlohmann::json& metadata,
                       std::vector<std::string>& lines) {
    const TagLib::AudioProperties* properties = file.audioProperties();
    const int seconds = properties ? properties->lengthInSeconds() : 0;
    if (seconds <= 0) return;
    metadata["duration_seconds"] = seconds;
    lines.push_back(fmt::format("Duration: {}:{:02}", seconds / 60, seconds % 60));
}

std::string file_name_line(std::string_view label, const std::filesystem::path& path) {
    return fmt::format("{}: {}", label, utf8::path_to_display(path.filename()));
}

std::string joined(const std::vector<std::string>& lines) {
    return fmt::format("{}", fmt::join(lines, "\n"));
}

// A copy-protected track (iTunes' "drms" sample entry) keeps its tags and
// duration readable; only its sound is encrypted, so TagLib finds no rate.
bool is_copy_protected(const TagLib::FileRef& file) {
    const auto* mp4 = dynamic_cast<const TagLib::MP4::Properties*>(file.audioProperties());
    return mp4 != nullptr && mp4->isEncrypted();
}

// TagLib accepts any bytes named .mp3 as an MPEG file; without a single
// audio frame it finds no sample rate, and the file is no audio file.
bool has_audio_stream(const TagLib::FileRef& file) {
    const TagLib::AudioProperties* properties = file.audioProperties();
    return properties && (properties->sampleRate() > 0 || is_copy_protected(file));
}

// Why the tag reader gave up: the system's reason when the file cannot be
// opened at all, else the file's content.
Error unreadable_reason(const std::filesystem::path& path) {
    if (!std::ifstream(path, std::ios::binary)) return Error(std::system_category().message(errno));
    return damaged(Error("no audio stream found"));
}

// A file opened by the tag reader for reading only. TagLib opens a file by
// name for writing when it can, and closing a file opened so tells the
// watchers of its folder that it was written: the watcher would re-index it
// and open it again, for ever.
struct ReadOnlyTagFile {
    explicit ReadOnlyTagFile(const std::filesystem::path& path)
        : stream(path.c_str(), true),
          file(stream.isOpen() ? TagLib::FileRef(&stream, true, TagLib::AudioProperties::Average)
                               : TagLib::FileRef()) {}

    TagLib::FileStream stream;
    const TagLib::FileRef file;
};

}  // namespace

Result<ExtractedContent> extract_audio_tags(const std::filesystem::path& path) {
    const ReadOnlyTagFile opened(path);
    const TagLib::FileRef& file = opened.file;
    if (file.isNull() || !has_audio_stream(file)) {
        return fail(in_context(unreadable_reason(path), "Failed to read audio metadata"));
    }

    nlohmann::json metadata = {{"type", "audio"}};
    std::vector<std::string> lines = {file_name_line("Audio", path)};
    describe_duration(file, metadata, lines);
    const TagLib::AudioProperties& properties = *file.audioProperties();
    if (properties.bitrate() > 0) metadata["bitrate"] = properties.bitrate();
    if (properties.sampleRate() > 0) metadata["sample_rate"] = properties.sampleRate();

    if (const TagLib::Tag* tag = chosen_tag(*file.file())) {
        const TagLib::PropertyMap texts = tag->properties();
        struct Field {
            const char* property;
            const char* key;
            const char* label;
        };
        constexpr Field fields[] = {{"TITLE", "title", "Title"},
                                    {"ARTIST", "artist", "Artist"},
                                    {"ALBUM", "album", "Album"},
                                    {"GENRE", "genre", "Genre"}};
        for (const Field& field : fields) {
            const auto text = tag_text(texts, field.property);
            if (!text) continue;
            metadata[field.key] = *text;
            lines.push_back(fmt::format("{}: {}", field.label, *text));
        }
        if (tag->year() > 0) {
            metadata["year"] = tag->year();
            lines.push_back(fmt::format("Year: {}", tag->year()));
        }
    }
    return ExtractedContent{joined(lines), std::move(metadata)};
}

Result<ExtractedContent> extract_video_info(const std::filesystem::path& path) {
    nlohmann::json metadata = {{"type", "video"}};
    std::vector<std::string> lines = {file_name_line("Video", path)};

    const ReadOnlyTagFile opened(path);
    const TagLib::FileRef& file = opened.file;
    if (!file.isNull()) {
        describe_duration(file, metadata, lines);
        if (const TagLib::Tag* tag = chosen_tag(*file.file())) {
            if (const auto title = tag_text(tag->properties(), "TITLE")) {
                metadata["title"] = *title;
                lines.push_back("Title: " + *title);
            }
        }
    }

    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (!error) {
        lines.push_back(fmt::format("Size: {:.1f} MB", static_cast<double>(size) / 1048576.0));
    }
    return ExtractedContent{joined(lines), std::move(metadata)};
}

}  // namespace app_lib::indexer::extractor
