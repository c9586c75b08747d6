// The walker on real folder trees: skipped folders, name and extension rules,
// size bounds, links, the disabled set, stopping, an unreadable folder; and
// the content fingerprint and the small file tests.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "indexer/walker.h"
#include "security/digest.h"
#include "security/hex.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/zip_fixture.h"

namespace app_lib::indexer {
namespace {

namespace fs = std::filesystem;
using testing::UnorderedElementsAreArray;

// The walked paths, relative to `root`.
std::vector<std::string> relative_paths(const std::vector<WalkEntry>& entries,
                                        const fs::path& root) {
    // The paths are compared as text, without asking the disk, so a link in a path stays visible
    // as a link and is not resolved to its target.
    std::vector<std::string> paths;
    for (const WalkEntry& entry : entries) paths.push_back(entry.path.lexically_relative(root));
    return paths;
}

std::vector<std::string> walk_relative(const fs::path& root,
                                       const ExtensionSet* disabled = nullptr) {
    auto entries = walk_folder(root, {}, disabled);
    EXPECT_TRUE(entries) << entries.error().message();
    // A failed walk has already been recorded as a test failure above; the empty list only lets
    // the caller carry on without reading a missing result.
    return entries ? relative_paths(*entries, root) : std::vector<std::string>{};
}

// The stream must have created the file before it can be resized. One byte is written and the rest
// is added by the resize, so a file at the size limit is quick to make.
void make_sized(const fs::path& path, std::uintmax_t size) {
    fs::create_directories(path.parent_path());
    std::ofstream(path).put('x');
    fs::resize_file(path, size);  // sparse: costs no disk
}

TEST(Walker, AcceptsFilesByExtensionNameAndSize) {
    test::TempDir dir;
    const fs::path root = dir.path();
    // Near misses stand side by side. README passes without an extension but tool does not;
    // prod.env passes but .env does not; in my_node_modules the .md is taken and the .dat is not,
    // so the folder's name is not matched by its ending. Build, APPDATA, .git, vendor and Windows
    // are skipped with all they hold, whatever the letter case.
    for (const char* name :
         {"notes.TXT", "README", "Makefile", "LICENSE.txt", ".env", ".gitignore", "prod.env",
          "setup.exe", "tool", "README.old", "sub/deeper/report.pdf", "my_node_modules/x.dat",
          "my_node_modules/x.md", "Build/inside.txt", "APPDATA/inside.txt", ".git/config.txt",
          "sub/vendor/lib.go", "sub/Windows/x.txt"}) {
        fs::create_directories((root / name).parent_path());
        test::write_file(root / name, "content");
    }
    test::write_file(root / "empty.txt", "");
    // The bound is inclusive: a file of exactly the limit is walked and one byte more leaves it
    // out. The empty file is left out as well.
    make_sized(root / "limit.txt", kMaxIndexedFileBytes);
    make_sized(root / "over.txt", kMaxIndexedFileBytes + 1);
    // Links met during the walk are not followed, neither to a file nor to a folder. So a.md is
    // listed once, under sub/real, and not again under linked_dir.
    fs::create_symlink(root / "notes.TXT", root / "link.txt");
    fs::create_directories(dir.path() / "sub" / "real");
    test::write_file(root / "sub" / "real" / "a.md", "a");
    fs::create_directory_symlink(root / "sub" / "real", root / "linked_dir");

    EXPECT_THAT(
        walk_relative(root),
        UnorderedElementsAreArray({"notes.TXT", "README", "Makefile", "LICENSE.txt", "prod.env",
                                   "setup.exe", "README.old", "sub/deeper/report.pdf",
                                   "my_node_modules/x.md", "limit.txt", "sub/real/a.md"}));
}

TEST(Walker, ReportsSizeAndModificationTime) {
    test::TempDir dir;
    test::write_file(dir.path() / "a.txt", "12345");
    auto entries = walk_folder(dir.path());
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 1u);
    // Five characters were written without a line end, so the size is 5 bytes.
    EXPECT_EQ((*entries)[0].size_bytes, 5u);
    EXPECT_EQ((*entries)[0].modified, fs::last_write_time(dir.path() / "a.txt"));
}

TEST(Walker, DisabledExtensionsIgnoreLetterCase) {
    test::TempDir dir;
    for (const char* name : {"a.PDF", "b.pdf", "c.md", "d.txt"})
        test::write_file(dir.path() / name, "x");
    // Both the set and the file's extension have to be lowered: the set turns PDF into pdf here,
    // and a.PDF must still match it during the walk.
    const ExtensionSet disabled = lowercase_extension_set({"PDF", "Md"});
    EXPECT_EQ(disabled, (ExtensionSet{"pdf", "md"}));
    EXPECT_THAT(walk_relative(dir.path(), &disabled), UnorderedElementsAreArray({"d.txt"}));
}

TEST(Walker, TheFolderItself) {
    test::TempDir dir;
    // A skipped name counts even for the folder the walk starts from. The result is an empty list
    // and not an error, unlike a folder that cannot be read.
    for (const char* skipped : {"Build", "appdata"}) {
        fs::create_directory(dir.path() / skipped);
        test::write_file(dir.path() / skipped / "a.txt", "x");
        auto entries = walk_folder(dir.path() / skipped);
        ASSERT_TRUE(entries);
        EXPECT_TRUE(entries->empty()) << skipped;
    }
    // A folder that is a link is walked through.
    fs::create_directory(dir.path() / "real");
    // The file is reached through the link given as the starting folder, and its path is reported
    // below the link. Links found further down are treated differently and not entered.
    test::write_file(dir.path() / "real" / "a.txt", "x");
    fs::create_directory_symlink(dir.path() / "real", dir.path() / "link");
    EXPECT_THAT(walk_relative(dir.path() / "link"), UnorderedElementsAreArray({"a.txt"}));
    // A folder that cannot be read is an error, not an empty folder.
    auto missing = walk_folder(dir.path() / "missing");
    ASSERT_FALSE(missing);
    EXPECT_THAT(missing.error().message(), testing::HasSubstr("Cannot read folder"));
}

// A home folder registered whole, as users do: where programs keep their
// data, profiles and keys is left out, with the XDG variables set or unset
// and the data folder in its default place or named by APPDATA; a hidden
// folder or file deeper down is walked as any other.
TEST(Walker, LeavesOutWhereProgramsKeepTheirData) {
    const struct {
        std::string_view name;
        // An empty text means the variable is removed, not set to an empty value; any other text
        // is a path below the case's home folder.
        std::vector<std::pair<const char*, std::string>> env;  // "": unset; else below home
        std::vector<std::string> left_out;
        // In the last case this lies below the app's own data folder, so being somewhere inside a
        // left-out place is enough to yield nothing.
        std::string place;  // one of them, which yields nothing when walked itself
    } cases[] = {
        {"defaults",
         {{"APPDATA", ""},
          {"XDG_DATA_HOME", ""},
          {"XDG_CONFIG_HOME", ""},
          {"XDG_CACHE_HOME", ""},
          {"XDG_STATE_HOME", ""}},
         {".local/share/com.quillstone.app/quillstone.db", ".local/share/notes.txt",
          ".local/state/log.txt", ".config/app.ini", ".cache/thumb.png"},
         ".config"},
        {"XDG variables",
         {{"APPDATA", ""},
          {"XDG_DATA_HOME", "data"},
          {"XDG_CONFIG_HOME", "conf"},
          {"XDG_CACHE_HOME", "cached"},
          {"XDG_STATE_HOME", "state"}},
         {"data/com.quillstone.app/quillstone.db", "data/notes.txt", "conf/app.ini",
          "cached/thumb.png", "state/log.txt"},
         "conf"},
        {"a data folder of its own",
         {{"APPDATA", "Documents/appdata"},
          {"XDG_DATA_HOME", ""},
          {"XDG_CONFIG_HOME", ""},
          {"XDG_CACHE_HOME", ""},
          {"XDG_STATE_HOME", ""}},
         {"Documents/appdata/com.quillstone.app/quillstone.db",
          "Documents/appdata/com.quillstone.app/models/model.json"},
         "Documents/appdata/com.quillstone.app/models"},
    };
    // These are left out in every case, whatever the variables say. The last is a hidden file
    // directly in the home folder, whereas project/.eslintrc.json, hidden one level down, is kept.
    const std::vector<std::string> private_files = {
        ".mozilla/firefox/prefs.js", ".thunderbird/inbox.eml", ".gnupg/pubring.kbx",
        ".ssh/known_hosts.txt",      ".pki/nssdb/cert9.db",    ".my.cnf.old"};
    const std::vector<std::string> kept = {"Documents/report.txt", "project/.github/ci.yml",
                                           "project/.eslintrc.json", "notes.md"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const fs::path home = dir.path() / "home";
        // The settings are held until the end of the loop body, because both the walks and the
        // lookup of skipped places below depend on them.
        std::vector<std::unique_ptr<test::ScopedEnv>> env;
        // HOME has to point into the temporary folder, since the defaults such as .config are
        // looked for below it.
        env.push_back(std::make_unique<test::ScopedEnv>("HOME", home.string()));
        for (const auto& [variable, below] : c.env) {
            // The text data, for example, becomes the full path home/data, while an empty text is
            // passed on as no value at all.
            env.push_back(std::make_unique<test::ScopedEnv>(
                variable, below.empty() ? std::nullopt
                                        : std::optional<std::string>((home / below).string())));
        }
        // Files to be left out and files to be kept are created alike, so a missing one in the
        // result is the walker's decision and not a gap in the tree.
        for (const auto* names : {&c.left_out, &private_files, &kept}) {
            for (const std::string& name : *names) {
                fs::create_directories((home / name).parent_path());
                test::write_file(home / name, "content");
            }
        }
        EXPECT_THAT(walk_relative(home), UnorderedElementsAreArray(kept));
        // Made after the variables are set, so it reflects this case's environment.
        const SkippedPlaces places = SkippedPlaces::of_this_user();
        for (const auto* names : {&c.left_out, &private_files, &kept}) {
            // The question asked about a single path must agree with the walk of the whole tree.
            // Comparing the list's address tells which answer to expect: only names from the kept
            // list may be let through.
            for (const std::string& name : *names)
                EXPECT_EQ(places.leaves_out(home, home / name), names != &kept) << name;
        }
        // Such a place walked itself yields nothing; a folder inside a hidden
        // one is the user's own choice.
        EXPECT_TRUE(walk_relative(home / c.place).empty());
        // Holds known_hosts.txt, yet gives nothing: a hidden folder directly in the home folder
        // stays closed even when it is named as the start.
        EXPECT_TRUE(walk_relative(home / ".ssh").empty());
        EXPECT_THAT(walk_relative(home / ".mozilla" / "firefox"),
                    UnorderedElementsAreArray({"prefs.js"}));
    }
}

TEST(Walker, AStopEndsTheWalkAtThe256thEntry) {
    test::TempDir dir;
    // Enough files for the walk to pass a second multiple of 256, so a stop that was ignored the
    // first time would be asked for again.
    for (int i = 0; i < 600; ++i) test::write_file(dir.path() / (std::to_string(i) + ".txt"), "x");
    int asked = 0;
    // Says yes the first time it is asked and counts the calls. The walk still returns a value: a
    // stop keeps what was found so far and is no error.
    auto entries = walk_folder(dir.path(), [&] { return ++asked > 0; });
    ASSERT_TRUE(entries);
    // The folder and 254 files are examined; the 256th entry is counted only.
    EXPECT_EQ(entries->size(), 254u);
    EXPECT_EQ(asked, 1);

    // With a callback that keeps saying no, being asked along the way loses no entry.
    auto whole = walk_folder(dir.path(), [] { return false; });
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->size(), 600u);
}

TEST(ContentFingerprint, HashesTheFirstMebibyteAndTheSize) {
    test::TempDir dir;
    const fs::path small = dir.path() / "small.txt";
    test::write_file(small, "abc");
    // The size follows the content as eight bytes, lowest first, so 3 is one byte of 3 and seven
    // zeros. The explicit length of 8 is needed because the zeros would otherwise end the text
    // after its first byte.
    const std::string expected_input = std::string("abc") + std::string("\x03\0\0\0\0\0\0\0", 8);
    const auto expected = security::sha256(expected_input);
    ASSERT_TRUE(expected);
    EXPECT_EQ(hash_file(small), security::to_hex(*expected));

    const fs::path big = dir.path() / "big.bin";
    // Three million bytes are well over the 1,048,576 of the first mebibyte, which leaves room for
    // a change that the fingerprint does not see.
    std::string bytes(3'000'000, 'a');
    test::write_file(big, bytes);
    const auto original = hash_file(big);
    ASSERT_TRUE(original);
    bytes[2'000'000] = 'b';  // beyond the first MiB, same size
    test::write_file(big, bytes);
    EXPECT_EQ(hash_file(big), original);
    // Only the length changes, to 3,000,001. The first mebibyte is the same as before, so the
    // difference must come from the size.
    bytes.push_back('a');
    test::write_file(big, bytes);
    EXPECT_NE(hash_file(big), original);
    // Back to the original length, so that byte 10 is the one change that counts. The earlier
    // change at 2,000,000 is still there but has no effect.
    bytes.pop_back();
    bytes[10] = 'b';
    test::write_file(big, bytes);
    EXPECT_NE(hash_file(big), original);

    // A file that cannot be opened gives no fingerprint, which keeps it apart from an empty file.
    EXPECT_EQ(hash_file(dir.path() / "missing"), std::nullopt);
}

TEST(FileTests, ImageAndAudioExtensionsIgnoreLetterCase) {
    // Extensions are passed without their dot, the form in which file_name_parts below returns
    // them.
    for (const char* image : {"jpg", "JPG", "Jpeg", "png", "TIFF", "webp"}) {
        EXPECT_TRUE(is_image_extension(image)) << image;
    }
    // The empty text is what a file without an extension gives, and it must not pass as an image.
    for (const char* other : {"heic", "raw", "", "mp3"})
        EXPECT_FALSE(is_image_extension(other)) << other;
    EXPECT_TRUE(is_audio_extension("MP3"));
    EXPECT_TRUE(is_audio_extension("opus"));
    EXPECT_FALSE(is_audio_extension("mp4"));
}

TEST(FileTests, NamePartsKeepTheExtensionsLetterCase) {
    struct Case {
        const char* path;
        const char* name;
        // What follows the last dot, so archive.tar.gz gives gz. A dot that only begins the name,
        // as in .env, starts no extension, and a dot at the end leaves it empty.
        const char* extension;
    } cases[] = {
        {"/a/IMG_0001.JPG", "IMG_0001.JPG", "JPG"},
        {"/a/archive.tar.gz", "archive.tar.gz", "gz"},
        {"/a/.env", ".env", ""},
        {"/a/README", "README", ""},
        {"/a/trailing.", "trailing.", ""},
    };
    for (const Case& c : cases) {
        const FileNameParts parts = file_name_parts(c.path);
        EXPECT_EQ(parts.name, c.name);
        EXPECT_EQ(parts.extension, c.extension) << c.path;
    }
}

}  // namespace
}  // namespace app_lib::indexer
