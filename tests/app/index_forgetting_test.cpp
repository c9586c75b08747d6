// Clearing forgets the whole index, as someone holding the account's key
// would check it: after `clear_index` and after `clear_all_data`, and after the
// start that follows, no file of the data folder gives back any text of the
// indexed files, neither in the clear nor decrypted with the key: not the
// database or its log, the chunk texts, the keyword index, nor what a crash
// left of them, before the clearing or before the start.
#include <gtest/gtest.h>

#include <filesystem>

#include "search/chunk_text_store.h"
#include "search/keyword_index_file.h"
#include "security/index_key.h"
#include "support/desktop_setup.h"
#include "support/eventually.h"
#include "support/key_holder_probe.h"
#include "support/temp_dir.h"
#include "support/test_keys.h"
#include "support/zip_fixture.h"

namespace app_lib {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// In every indexed file, and nowhere else.
constexpr std::string_view kWord = "quillwombat";
constexpr int kFiles = 14;

class IndexForgetting : public testing::TestWithParam<std::string> {
  protected:
    // The sealed files' key, and the database's: the account's key as set-up reads it.
    std::vector<std::string> revealing() const {
        const security::IndexKey keys[] = {test::test_key(), security::index_key().value()};
        return test::files_revealing(data_dir(), keys, kWord);
    }
    fs::path data_dir() const { return appdata_.path() / "com.quillstone.app"; }

    // The folder indexed and its keyword index written, as a session leaves them.
    void index_the_folder(test::Desktop& desktop) {
        for (int file = 0; file < kFiles; ++file)
            test::write_file(folder_.path() / ("note_" + std::to_string(file) + ".txt"),
                             "minutes of meeting " + std::to_string(file) + " about the " +
                                 std::string(kWord) + " budget");
        ASSERT_TRUE(desktop.call("add_folder", {{"path", folder_.path().string()}}).get());
        ASSERT_TRUE(desktop.wait_for_stage("complete"));
        // The keyword index may first be saved while it holds none of the run's
        // files: wait for the saves that hold them.
        ASSERT_TRUE(test::eventually(
            [&] {
                const std::vector<std::string> found = revealing();
                return std::ranges::count(found, std::string(search::kKeywordIndexFile)) != 0 &&
                       std::ranges::count(found, std::string(search::kChunkTextFile)) != 0;
            },
            60s));
    }

    // What saves cut short by a crash leave: copies of the files they replace.
    void leave_crash_leftovers() {
        for (std::string_view name : {search::kKeywordIndexFile, search::kChunkTextFile}) {
            const fs::path file = data_dir() / name;
            fs::copy_file(file, fs::path(file.string() + ".tmp-Crash1"));
        }
        fs::copy_file(data_dir() / search::kChunkTextFile, data_dir() / "vectors.bin.tmp-Crash2");
        fs::copy_file(data_dir() / search::kChunkTextFile, spare_.path() / "texts");
    }

    // A save that a crash cut short before this start, with nothing to clear it.
    void leave_a_crash_before_the_start() {
        const fs::path left = data_dir() / (std::string(search::kKeywordIndexFile) + ".tmp-Stale1");
        fs::copy_file(spare_.path() / "texts", left);
        fs::last_write_time(left, fs::file_time_type::clock::now() - std::chrono::hours(1));
    }

    test::TempDir appdata_, folder_, spare_;
};

TEST_P(IndexForgetting, NoFileOfTheDataFolderGivesBackAnIndexedText) {
    {
        test::Desktop desktop(appdata_.path());
        ASSERT_TRUE(desktop.set_up());
        index_the_folder(desktop);
        leave_crash_leftovers();
        // The probe reads what the index holds, where it holds it.
        const std::vector<std::string> before = revealing();
        for (std::string_view name : {search::kChunkTextFile, search::kKeywordIndexFile})
            EXPECT_NE(std::ranges::count(before, std::string(name)), 0) << name;
        EXPECT_TRUE(std::ranges::any_of(
            before, [](const std::string& name) { return name.starts_with("quillstone.db"); }));

        auto cleared = desktop.call(GetParam()).get();
        ASSERT_TRUE(cleared) << cleared.error().message();
        EXPECT_EQ(revealing(), std::vector<std::string>{});
        // The search works on, from an index that holds nothing (asked for
        // another word: the search history keeps its queries).
        auto hits =
            desktop
                .call("search",
                      {{"query", "budget"}, {"topK", 10u}, {"filters", {{"mode", "keyword"}}}})
                .get();
        ASSERT_TRUE(hits) << hits.error().message();
        EXPECT_TRUE(hits->empty());
    }
    // What the next start finds is what the clearing left, not the folder anew.
    fs::remove_all(folder_.path());
    EXPECT_EQ(revealing(), std::vector<std::string>{});
    leave_a_crash_before_the_start();
    test::Desktop again(appdata_.path());
    ASSERT_TRUE(again.set_up());
    EXPECT_EQ(revealing(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Commands, IndexForgetting,
                         testing::Values("clear_index", "clear_all_data"));

}  // namespace
}  // namespace app_lib
