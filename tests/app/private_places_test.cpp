// What a hostile local user tries once the program indexes a home folder,
// through the program's own set-up and the command dispatcher: registering
// the home folder whole (with the data folder in its default place, the XDG
// variables set or unset) leaves the program's own files and every place
// where programs keep profiles and keys out of the index and out of the
// asset scheme, also for changes the watcher reports; and a link swapped in
// for an indexed file after indexing is neither served nor opened.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>

#include "lib/percent_encoding.h"
#include "shell/local_files.h"
#include "support/desktop_setup.h"
#include "support/eventually.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/zip_fixture.h"

namespace app_lib {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The asset scheme's status for a file, as a page would ask for it.
int asset_status(test::Desktop& desktop, const fs::path& file) {
    const std::string uri = "asset://localhost/" + percent::encode(file.string());
    return shell::answer_asset_request(uri, std::nullopt, desktop.state().db.get(),
                                       "quillstone://localhost")
        .status;
}

std::set<std::string> indexed_paths(test::Desktop& desktop, const fs::path& below) {
    std::set<std::string> paths;
    const std::vector<db::FileRow> files = desktop.state().db->list_all_files().value();
    for (const db::FileRow& file : files)
        paths.insert(fs::path(file.path).lexically_relative(below).string());
    return paths;
}

void wait_for_the_watcher(test::Desktop& desktop) {
    ASSERT_TRUE(test::eventually(
        [&] {
            auto slot = desktop.state().watcher->lock();
            return *slot && (*slot)->watched_count() > 0;
        },
        60s));
}

struct XdgVariables {
    const char* name;
    bool set;
};

void PrintTo(const XdgVariables& variables, std::ostream* out) {
    *out << variables.name;
}

class HomeFolder : public testing::TestWithParam<XdgVariables> {
  protected:
    fs::path home() const { return root_.path() / "home"; }
    // Where the data folder's default place is: inside XDG_DATA_HOME when set.
    fs::path data_home() const {
        return GetParam().set ? home() / "xdg-data" : home() / ".local" / "share";
    }
    std::optional<std::string> xdg(const char* below) const {
        if (!GetParam().set) return std::nullopt;
        return (home() / below).string();
    }

    test::TempDir root_;
};

TEST_P(HomeFolder, RegisteredWholeLeavesWhereProgramsKeepTheirDataOut) {
    const test::ScopedEnv home_env("HOME", home().string());
    const test::ScopedEnv data_env("XDG_DATA_HOME", xdg("xdg-data"));
    const test::ScopedEnv config_env("XDG_CONFIG_HOME", xdg("xdg-config"));
    const test::ScopedEnv cache_env("XDG_CACHE_HOME", xdg("xdg-cache"));
    const test::ScopedEnv state_env("XDG_STATE_HOME", xdg("xdg-state"));
    std::vector<std::string> files = {"Documents/report.txt",   "project/.github/ci.yml",
                                      ".gnupg/pubring.kbx",     ".mozilla/firefox/prefs.js",
                                      ".thunderbird/inbox.eml", ".ssh/known_hosts.txt",
                                      ".config/app.ini",        ".cache/thumb.txt",
                                      ".local/state/log.txt",   ".my.cnf.old"};
    if (GetParam().set)
        files.insert(files.end(), {"xdg-config/app.ini", "xdg-cache/thumb.txt", "xdg-state/log.txt",
                                   "xdg-data/notes.txt"});
    for (const std::string& name : files) {
        fs::create_directories((home() / name).parent_path());
        test::write_file(home() / name, "private words");
    }

    test::Desktop desktop(data_home());
    const test::ScopedEnv default_place("APPDATA", std::nullopt);
    ASSERT_TRUE(desktop.set_up());
    const fs::path data = desktop.data_dir();
    ASSERT_TRUE(fs::exists(data / "quillstone.db"));
    ASSERT_TRUE(desktop.call("add_folder", {{"path", home().string()}}).get());
    ASSERT_TRUE(desktop.wait_for_stage("complete"));
    EXPECT_EQ(indexed_paths(desktop, home()),
              (std::set<std::string>{"Documents/report.txt", "project/.github/ci.yml"}));
    for (const fs::path& file :
         {data / "quillstone.db", data / "quillstone.db-wal", home() / ".gnupg/pubring.kbx"})
        EXPECT_EQ(asset_status(desktop, file), 404) << file;
    EXPECT_EQ(asset_status(desktop, home() / "Documents/report.txt"), 200);

    // Changes the watcher reports keep to the same rule.
    wait_for_the_watcher(desktop);
    test::write_file(home() / ".gnupg/trustdb.kbx", "private");
    test::write_file(home() / ".pgpass.old", "private");
    test::write_file(home() / "Documents/later.txt", "public");
    // Both changes in home's own folders reported, the hidden file and the new one.
    ASSERT_TRUE(test::eventually([&] { return desktop.reindexed_files() >= 2; }, 60s));
    EXPECT_EQ(indexed_paths(desktop, home()),
              (std::set<std::string>{"Documents/report.txt", "Documents/later.txt",
                                     "project/.github/ci.yml"}));
}

INSTANTIATE_TEST_SUITE_P(XdgVariables, HomeFolder,
                         testing::Values(XdgVariables{"Unset", false}, XdgVariables{"Set", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The probe: `a.txt` indexed, then replaced by a link to a key the
// walker left out, with the watcher on and after it has taken the change in.
TEST(SwappedLink, IsNeitherServedNorOpened) {
    test::TempDir appdata, folder;
    test::write_file(folder.path() / "a.txt", "meeting notes");
    fs::create_directory(folder.path() / ".ssh");
    test::write_file(folder.path() / ".ssh" / "id_rsa", "private key");
    test::Desktop desktop(appdata.path());
    ASSERT_TRUE(desktop.set_up());
    ASSERT_TRUE(desktop.call("add_folder", {{"path", folder.path().string()}}).get());
    ASSERT_TRUE(desktop.wait_for_stage("complete"));
    const fs::path a = folder.path() / "a.txt";
    ASSERT_EQ(asset_status(desktop, a), 200);
    wait_for_the_watcher(desktop);

    fs::remove(a);
    fs::create_symlink(folder.path() / ".ssh" / "id_rsa", a);
    ASSERT_TRUE(test::eventually([&] { return desktop.reindexed_files() >= 1; }, 60s));
    EXPECT_EQ(asset_status(desktop, a), 404);
    auto opened = desktop.call("open_file", {{"path", a.string()}}).get();
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message(),
              "path leads through a link to a file the index does not hold: " + a.string());
}

}  // namespace
}  // namespace app_lib
