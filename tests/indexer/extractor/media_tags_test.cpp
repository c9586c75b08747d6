// Audio and video tags: duration, properties and tag lines of real files, and
// what unreadable containers give.
#include "indexer/extractor/media_tags.h"

#include <fstream>
#include <string>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/audio_fixtures.h"
#include "support/audio_mp4_fixture.h"
#include "support/temp_dir.h"

namespace app_lib::indexer::extractor {
namespace {

using test::AudioContainer;
using ::testing::StartsWith;

// Offers two kinds of input: audio() writes a file that can be read as sound, and bytes() writes
// filler of an exact size that no reader can make sense of.
class MediaTagsTest : public ::testing::Test {
  protected:
    // The container is given apart from the name, so a name need not agree with what the file
    // holds.
    std::filesystem::path audio(const std::string& name, AudioContainer container, double seconds,
                                int sample_rate = 8000) {
        const auto path = dir_.path() / name;
        test::write_noise(path, container, seconds, sample_rate);
        return path;
    }

    std::filesystem::path bytes(const std::string& name, std::size_t size) {
        const auto path = dir_.path() / name;
        // The temporary stream closes with the statement, so the size is final when the path is
        // returned. A size of 0 still creates the file.
        std::ofstream(path, std::ios::binary) << std::string(size, 'x');
        return path;
    }

    test::TempDir dir_;
};

TEST_F(MediaTagsTest, AudioDurationLines) {
    struct Case {
        AudioContainer container;
        double seconds;
        int sample_rate;
        std::string text;
        int duration;  // 0: no key
    };
    // Fractions of a second are dropped, not rounded: 187.6 gives 187, shown as 3:07. Under one
    // second there is no duration line. Minutes do not carry over into hours, so 4503 seconds, 75
    // times 60 plus 3, read 75:03. At 1000 samples a second the hour-long file has 3.6 million
    // samples, where 8000 would make 28.8 million.
    const Case cases[] = {
        {AudioContainer::flac, 187.6, 8000, "Audio: clip\nDuration: 3:07", 187},
        {AudioContainer::wav, 0.4, 8000, "Audio: clip", 0},
        {AudioContainer::ogg, 2.5, 8000, "Audio: clip\nDuration: 0:02", 2},
        {AudioContainer::wav, 3600.0, 1000, "Audio: clip\nDuration: 60:00", 3600},
        {AudioContainer::wav, 4503.0, 1000, "Audio: clip\nDuration: 75:03", 4503},
    };
    for (const Case& c : cases) {
        const auto result =
            extract_audio_tags(audio("clip", c.container, c.seconds, c.sample_rate));
        ASSERT_TRUE(result) << result.error().message();
        EXPECT_EQ(result->text, c.text);
        const nlohmann::json& metadata = *result->metadata;
        EXPECT_EQ(metadata["type"], "audio");
        // A missing key reads as 0, which is what the 0.4-second row expects.
        EXPECT_EQ(metadata.value("duration_seconds", 0), c.duration);
        EXPECT_EQ(metadata.value("sample_rate", 0), c.sample_rate);
        // Only checked to be positive, since the exact figure depends on how the file was encoded.
        EXPECT_GT(metadata.value("bitrate", 0), 0);
    }
}

TEST_F(MediaTagsTest, AudioTagsInOrder) {
    const auto path = audio("song.flac", AudioContainer::flac, 2.0);
    // Tags that are not named in this list keep their defaults, which lets a later test write a
    // title alone.
    test::write_tags(path, {.title = "Blue in Green",
                            .artist = "Miles Davis",
                            .album = "Kind of Blue",
                            .genre = "Jazz",
                            .year = 1959});
    const auto result = extract_audio_tags(path);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(result->text,
              "Audio: song.flac\nDuration: 0:02\nTitle: Blue in Green\nArtist: Miles Davis\nAlbum: "
              "Kind of Blue\n"
              "Genre: Jazz\nYear: 1959");
    // The bitrate is copied from the result, so it matches itself; the comparison is about the
    // other values and about no unexpected key being there. The year is a number, unlike the text
    // tags.
    EXPECT_EQ(*result->metadata, nlohmann::json({{"type", "audio"},
                                                 {"bitrate", (*result->metadata)["bitrate"]},
                                                 {"sample_rate", 8000},
                                                 {"duration_seconds", 2},
                                                 {"title", "Blue in Green"},
                                                 {"artist", "Miles Davis"},
                                                 {"album", "Kind of Blue"},
                                                 {"genre", "Jazz"},
                                                 {"year", 1959}}));
}

TEST_F(MediaTagsTest, AudioTitleFromAWaveFileTag) {
    const auto path = audio("memo.wav", AudioContainer::wav, 1.5);
    test::write_tags(path, {.title = "Voice memo"});
    const auto result = extract_audio_tags(path);
    ASSERT_TRUE(result) << result.error().message();
    // Tags that were not written leave no line, so the title directly follows the duration. The
    // 1.5 seconds are cut to 0:01.
    EXPECT_EQ(result->text, "Audio: memo.wav\nDuration: 0:01\nTitle: Voice memo");
    EXPECT_EQ((*result->metadata)["title"], "Voice memo");
}

TEST_F(MediaTagsTest, ACopyProtectedTrackIsFoundByItsTags) {
    const auto path = dir_.path() / "bought.m4a";
    // The length is in milliseconds: 187'600 is 187.6 seconds and reads 3:07.
    test::write_minimal_mp4(path, 187'600, "Blue in Green", "drms");
    const auto result = extract_audio_tags(path);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(result->text, "Audio: bought.m4a\nDuration: 3:07\nTitle: Blue in Green");
    // Tells this track from the readable ones above, whose metadata has a sample rate. Duration
    // and title are still found, so the missing rate must not turn the result into an error.
    EXPECT_FALSE(result->metadata->contains("sample_rate"));
}

TEST_F(MediaTagsTest, UnreadableAudioFailsWithItsCause) {
    // Both names lead to the same message, so the cause does not depend on the ending.
    for (const auto& path : {bytes("song.mp3", 5000), bytes("song.flac", 5000)}) {
        const auto result = extract_audio_tags(path);
        ASSERT_FALSE(result) << path;
        EXPECT_EQ(result.error().message(),
                  "the file is damaged or incomplete (Failed to read audio metadata: no audio "
                  "stream found)");
    }
    const auto missing = extract_audio_tags(dir_.path() / "missing.ogg");
    ASSERT_FALSE(missing);
    // A file that is not there is not called damaged: the message starts with the failure itself,
    // without the "damaged or incomplete" wording seen above. Only the start is compared, as the
    // rest is the underlying cause.
    EXPECT_THAT(missing.error().message(), StartsWith("Failed to read audio metadata: "));
}

TEST_F(MediaTagsTest, VideoDurationAndTitleFromTheContainer) {
    const auto path = dir_.path() / "holiday.mp4";
    test::write_minimal_mp4(path, 187'600, "Beach day");
    // Read from the disk because the expected size line depends on how large the written container
    // turns out to be.
    const auto size = std::filesystem::file_size(path);
    const auto result = extract_video_info(path);
    ASSERT_TRUE(result) << result.error().message();
    // Sizes count 1048576 bytes to the MB and show one decimal. The size line comes last and has
    // no counterpart in the metadata.
    EXPECT_EQ(result->text, "Video: holiday.mp4\nDuration: 3:07\nTitle: Beach day\nSize: " +
                                fmt::format("{:.1f}", size / 1048576.0) + " MB");
    EXPECT_EQ(
        *result->metadata,
        nlohmann::json({{"type", "video"}, {"duration_seconds", 187}, {"title", "Beach day"}}));

    // An untitled clip shorter than a second has neither title nor duration.
    test::write_minimal_mp4(path, 400, std::nullopt);
    // The same path is written again, so the title and length of the first clip must be gone from
    // this result.
    const auto untitled = extract_video_info(path);
    ASSERT_TRUE(untitled);
    EXPECT_EQ(*untitled->metadata, nlohmann::json({{"type", "video"}}));
}

TEST_F(MediaTagsTest, VideoThatTheTagReaderCannotReadKeepsNameAndSize) {
    struct Case {
        std::string name;
        std::size_t size;
        std::string text;
    };
    // 1'572'864 bytes are exactly 1.5 times 1048576. 1'000'000 bytes are about 0.95 MB and round
    // to 1.0, and an empty file still gets its size line.
    const Case cases[] = {
        {"clip.mp4", 1'572'864, "Video: clip.mp4\nSize: 1.5 MB"},
        {"film.mkv", 1'000'000, "Video: film.mkv\nSize: 1.0 MB"},
        {"empty.webm", 0, "Video: empty.webm\nSize: 0.0 MB"},
    };
    for (const Case& c : cases) {
        const auto result = extract_video_info(bytes(c.name, c.size));
        ASSERT_TRUE(result) << result.error().message();
        EXPECT_EQ(result->text, c.text);
        // Unreadable video is a success with the type alone, where unreadable audio is an error.
        EXPECT_EQ(*result->metadata, nlohmann::json({{"type", "video"}}));
    }
    const auto missing = extract_video_info(dir_.path() / "gone.avi");
    // Even a missing video succeeds. The size line is left out then, so its absence, not an error,
    // shows that the file could not be measured.
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->text, "Video: gone.avi");
}

}  // namespace
}  // namespace app_lib::indexer::extractor
