// File actions against a recording launcher and a trash folder: what is
// opened how, that nothing but the index's files (and folders, where a use
// allows them) is opened, trashed or renamed, not even files inside the
// registered folders that the index leaves out, what leaves the index with a
// trashed file, renaming without ever replacing another file, and trash and
// rename against a folder swapped for a link while they run.
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "platform/file_launcher.h"
#include "support/command_harness.h"
#include "support/db_test_database.h"
#include "support/eventually.h"
#include "support/scoped_env.h"

namespace app_lib::test {
namespace {

namespace fs = std::filesystem;

// Works on real temporary folders with a recording launcher and a trash that moves files into a
// folder of its own. write() and index() are separate, so a test can have a file without a row or
// a row without a file.
class FileActionCommands : public ::testing::Test {
  protected:
    // Registers the folder by writing its row directly, so nothing is walked or indexed. A test
    // decides itself which files the index holds.
    FileActionCommands() {
        exec_sql(db(),
                 "INSERT INTO folders (path, created_at) VALUES ('" + root().string() + "', 'x')");
    }

    db::Database& db() { return *harness.state().db; }
    const fs::path& root() const { return folder.path(); }
    // Creates missing parent folders and returns the absolute path. The stream is a temporary that
    // closes at the end of its statement, so the text is on disk when this returns.
    fs::path write(const fs::path& relative, std::string_view text = "hello") {
        const fs::path path = root() / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text;
        return path;
    }
    // Indexed with one chunk and one vector in each store.
    std::int64_t index(const fs::path& path) {
        // Writes just the row and its chunk. The file need not exist on disk, which the opening
        // tests make use of.
        auto stored = db().store_file_with_chunks(make_file(path.string()),
                                                  std::vector{make_chunk(0, "hello")})
                          .value();
        for (const auto& store : {harness.state().pipeline->vector_store,
                                  harness.state().pipeline->clip_vector_store}) {
            store->write([&](semantic::vector_store::VectorStore& vectors) {
                // The stores differ in vector length, so the vector is sized for the store it goes
                // into.
                std::vector<float> v(vectors.dimension(), 1.0f);
                vectors.add({stored.chunk_ids[0], stored.file_id, v});
            });
        }
        return stored.file_id;
    }
    // True as long as either store holds an entry, so a false result means that the file is gone
    // from both.
    bool has_vectors(std::int64_t file_id) {
        bool found = false;
        for (const auto& store : {harness.state().pipeline->vector_store,
                                  harness.state().pipeline->clip_vector_store}) {
            store->read([&](const semantic::vector_store::VectorStore& vectors) {
                found |= std::ranges::count(vectors.file_ids(), file_id) > 0;
            });
        }
        return found;
    }
    // A failed call is recorded and gives an empty value, which then also fails the comparison
    // with the expected counts.
    json::OrderedJson trash(const std::vector<std::string>& paths) {
        auto answer = harness.call("trash_files", {{"paths", paths}});
        EXPECT_TRUE(answer) << answer.error().message();
        return answer ? *answer : json::OrderedJson();
    }
    static json::OrderedJson counts(int trashed, int failed) {
        return {{"failed", failed}, {"trashed", trashed}};
    }

    TempDir folder;  // a registered folder
    TempDir outside;
    // Declared last, so it is destroyed before the folders it works on.
    CommandHarness harness;
};

TEST_F(FileActionCommands, OpeningGoesToTheDefaultHandlerOrAPdfViewer) {
    const std::string d = root().string();
    // These names get rows but no files on disk: the launcher only records, so the test is about
    // the choice of handler.
    for (const char* name : {"a.txt", "a.PDF", "a.pdf", "a.pdfx", ".pdf", "x.txt"})
        index(root() / name);
    struct Case {
        std::string command;
        json::Json payload;
        std::string call;
    };
    // The viewer needs a page and a PDF extension in either case; the page number is passed on
    // unchanged, even -1. The name ".pdf" has no extension and goes to the default handler.
    // "sub/.." is resolved in the text of the path, since no such folder exists.
    const Case cases[] = {
        {"open_file", {{"path", d + "/a.txt"}}, "open " + d + "/a.txt"},
        {"open_file", {{"path", d}}, "open " + d},
        {"open_file_at_page", {{"path", d + "/a.PDF"}, {"page", 3}}, "pdf 3 " + d + "/a.PDF"},
        {"open_file_at_page", {{"path", d + "/a.pdf"}, {"page", -1}}, "pdf -1 " + d + "/a.pdf"},
        {"open_file_at_page", {{"path", d + "/a.pdf"}, {"page", nullptr}}, "open " + d + "/a.pdf"},
        {"open_file_at_page", {{"path", d + "/a.pdfx"}, {"page", 2}}, "open " + d + "/a.pdfx"},
        {"open_file_at_page", {{"path", d + "/.pdf"}, {"page", 2}}, "open " + d + "/.pdf"},
        {"open_folder", {{"path", d + "/sub/../x.txt"}}, "reveal " + d + "/x.txt"},
        {"open_folder",
         {{"path", harness.data_dir.path().string()}},
         "reveal " + harness.data_dir.path().string()},
        {"open_data_folder", json::Json::object(), "open " + harness.data_dir.path().string()},
    };
    for (const Case& c : cases) {
        auto answer = harness.call(c.command, c.payload);
        ASSERT_TRUE(answer) << c.command << ": " << answer.error().message();
        EXPECT_EQ(*answer, nullptr);
        // The last recorded call must match exactly, so it shows the chosen action, the page and
        // the cleaned path together.
        EXPECT_EQ(harness.launcher->calls().back(), c.call) << c.payload.dump();
    }
}

// What a page could ask for beyond what the index shows: each is refused
// before anything is started.
TEST_F(FileActionCommands, OpeningRefusesPathsOutsideTheIndexAndMalformedOnes) {
    const fs::path secret = outside.path() / "private.pdf";
    std::ofstream(secret) << "keep";
    fs::create_directory_symlink(outside.path(), root() / "link");
    fs::create_symlink(secret, root() / "shortcut.pdf");
    // The two paths through links get rows on purpose, so their refusal comes from where they lead
    // and not from a missing row.
    index(root() / "link/private.pdf");
    index(root() / "shortcut.pdf");
    const std::string d = root().string();
    const std::string outside_text = "path lies outside the indexed folders: ";
    const std::string unindexed = "path is not an indexed file: ";
    struct Case {
        std::string path;
        std::string error;
    };
    // "sibling" is glued to the folder's name to show that a shared text prefix does not count as
    // being inside. The message shows ".." already resolved. The explicit length keeps the NUL
    // byte, at which a C string would end, and U+0085 is a control character that takes two bytes
    // in UTF-8.
    const Case cases[] = {
        // Inside the folder, but left out by the walker or never indexed.
        {write(".ssh/id_rsa").string(), unindexed + d + "/.ssh/id_rsa"},
        {write("node_modules/pkg/index.js").string(), unindexed + d + "/node_modules/pkg/index.js"},
        {write("loose.pdf").string(), unindexed + d + "/loose.pdf"},
        {d + "/sub", unindexed + d + "/sub"},
        {harness.data_dir.path().string() + "/quillstone.db",
         outside_text + harness.data_dir.path().string() + "/quillstone.db"},
        {"/etc/passwd", outside_text + "/etc/passwd"},
        {"/usr/bin/id", outside_text + "/usr/bin/id"},
        {d + "/../escape.pdf", outside_text + root().parent_path().string() + "/escape.pdf"},
        {d + "sibling/a.pdf", outside_text + d + "sibling/a.pdf"},
        {d + "/link/private.pdf", outside_text + d + "/link/private.pdf"},
        {"relative.pdf", "path is not absolute: relative.pdf"},
        {"--help.pdf", "path is not absolute: --help.pdf"},
        {"-p.pdf", "path is not absolute: -p.pdf"},
        {"", "path is not absolute: "},
        {d + std::string("/a.pdf\0x.pdf", 13), "path contains a control character"},
        {d + "/a\n.pdf", "path contains a control character"},
        {d + "/a\x7f.pdf", "path contains a control character"},
        {d + "/a\u0085.pdf", "path contains a control character"},
    };
    // The three commands must refuse with the same message, so the table runs through them all,
    // with a page that would otherwise lead to the PDF viewer.
    for (const std::string command : {"open_file", "open_file_at_page", "open_folder"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(command + " " + c.path);
            auto answer = harness.call(command, {{"path", c.path}, {"page", 1}});
            ASSERT_FALSE(answer);
            EXPECT_EQ(answer.error().message(), c.error);
        }
    }
    // A link inside a folder that leads out is opened nowhere, yet shown as itself.
    for (const std::string command : {"open_file", "open_file_at_page"}) {
        auto answer = harness.call(command, {{"path", d + "/shortcut.pdf"}, {"page", 1}});
        ASSERT_FALSE(answer);
        // The error names the path that was asked for and does not reveal where the link leads.
        EXPECT_EQ(answer.error().message(), outside_text + d + "/shortcut.pdf");
    }
    // Covers the refusals above together: none of them reached the launcher.
    EXPECT_TRUE(harness.launcher->calls().empty());
    // Showing the entry in its folder does not follow the link, so the path stays that of the
    // link.
    ASSERT_TRUE(harness.call("open_folder", {{"path", d + "/shortcut.pdf"}}));
    EXPECT_EQ(harness.launcher->calls().back(), "reveal " + d + "/shortcut.pdf");
}

// After indexing, a link takes the place of an indexed file, or of a folder
// on its way, leading to a file inside the folder that the walker leaves
// out: nothing opens it. A link to another indexed file opens that file, and
// a link is still shown as itself.
TEST_F(FileActionCommands, ALinkSwappedInAfterIndexingOpensOnlyIndexedFiles) {
    // This file and the next one are written but not indexed. They are the targets that the links
    // below lead to.
    const fs::path key = write(".ssh/id_rsa", "private key");
    write(".ssh/b.txt", "private");
    // The rows are stored while these are still ordinary files. The index does not learn of the
    // swaps that follow.
    for (const char* name : {"a.txt", "docs/b.txt", "c.txt", "d.txt"}) index(write(name));
    fs::remove(root() / "a.txt");
    fs::create_symlink(key, root() / "a.txt");
    fs::remove_all(root() / "docs");
    // docs/b.txt still has a row, but now leads to .ssh/b.txt, which has none.
    fs::create_directory_symlink(root() / ".ssh", root() / "docs");
    fs::remove(root() / "c.txt");
    // Both ends of this link are indexed, so opening it is allowed.
    fs::create_symlink(root() / "d.txt", root() / "c.txt");
    const std::string d = root().string();
    const std::string through = "path leads through a link to a file the index does not hold: ";

    // open_folder is refused for docs/b.txt because the link is a folder on the way: showing the
    // entry would open a folder that the index leaves out.
    const struct {
        std::string command, path, error;
    } refused[] = {
        {"open_file", d + "/a.txt", through + d + "/a.txt"},
        {"open_file_at_page", d + "/a.txt", through + d + "/a.txt"},
        {"open_file", d + "/docs/b.txt", through + d + "/docs/b.txt"},
        {"open_folder", d + "/docs/b.txt", through + d + "/docs/b.txt"},
    };
    for (const auto& c : refused) {
        auto answer = harness.call(c.command, {{"path", c.path}});
        ASSERT_FALSE(answer) << c.command << " " << c.path;
        EXPECT_EQ(answer.error().message(), c.error);
    }
    EXPECT_TRUE(harness.launcher->calls().empty());
    ASSERT_TRUE(harness.call("open_file", {{"path", d + "/c.txt"}}));
    // The launcher receives the resolved target and not the link, so what is opened is the file
    // that was checked.
    EXPECT_EQ(harness.launcher->calls().back(), "open " + d + "/d.txt");
    // Here the link is the last part of the path and its folder is genuine, so it can be shown
    // although opening it is refused.
    ASSERT_TRUE(harness.call("open_folder", {{"path", d + "/a.txt"}}));
    EXPECT_EQ(harness.launcher->calls().back(), "reveal " + d + "/a.txt");
}

TEST_F(FileActionCommands, WithoutAViewerOrHandlerThePdfFallsBackAndErrorsPassOn) {
    const std::string pdf = (root() / "a.pdf").string();
    index(pdf);
    // Without a viewer the page number is lost, but the document still opens through the default
    // handler.
    harness.launcher->has_pdf_viewer = false;
    ASSERT_TRUE(harness.call("open_file_at_page", {{"path", pdf}, {"page", 4}}));
    EXPECT_EQ(harness.launcher->calls().back(), "open " + pdf);
    // The launcher's own message must reach the caller unchanged.
    harness.launcher->open_fails = true;
    auto failed = harness.call("open_file", {{"path", pdf}});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "no handler");
}

TEST_F(FileActionCommands, TrashedFilesLeaveTheIndexTheStoresAndTheResults) {
    const fs::path doc = write("doc.txt");
    const fs::path unindexed = write("loose.txt");
    const std::int64_t id = index(doc);
    // Fills the search cache while the file is still indexed. Otherwise the empty search result
    // below could not show that trashing clears cached entries.
    harness.search_engine->refresh_search_cache().value();

    // One path succeeds. The repeated path, the file without a row and the missing file count as
    // failed, and none of them stops the others.
    EXPECT_EQ(
        trash({doc.string(), doc.string(), unindexed.string(), (root() / "gone.txt").string()}),
        counts(1, 3));  // the second doc is gone by then
    EXPECT_FALSE(fs::exists(doc));
    EXPECT_TRUE(fs::exists(unindexed));
    // A single entry in the trash confirms that the repeated path was not moved twice.
    EXPECT_EQ(
        std::distance(fs::directory_iterator(harness.trash->folder()), fs::directory_iterator{}),
        1);
    EXPECT_FALSE(db().get_file_by_id(id).value());
    EXPECT_TRUE(db().get_chunks_for_file(id).value().empty());
    EXPECT_FALSE(has_vectors(id));
    search::SearchFilters filters;
    filters.mode = search::SearchMode::keyword;
    EXPECT_TRUE(harness.search_engine->search("hello", filters, 10).value().empty());
    // The saved vectors may appear only after the call has returned, so the check waits for the
    // file.
    EXPECT_TRUE(eventually([&] { return fs::exists(harness.vectors_path()); }));
}

// Only the index's files are trashed: not a folder (it holds what the index
// leaves out as well), not the files the walker skips, nothing outside.
TEST_F(FileActionCommands, OnlyIndexedFilesInsideTheFoldersAreTrashed) {
    const fs::path stranger = outside.path() / "private.txt";
    std::ofstream(stranger) << "keep";
    fs::create_directory_symlink(outside.path(), root() / "link");
    // Has a row, but lies outside once the link is followed, so the row alone does not allow the
    // move.
    index(root() / "link/private.txt");
    const fs::path refused = write("locked.txt");
    const std::int64_t id = index(refused);
    // Makes the trash itself refuse this path, although it is indexed and inside the folder.
    harness.trash->refused.insert(refused);
    const std::int64_t inner = index(write("sub/inner.txt"));
    // A row is not enough either: the path must name a file. Moving the folder would take
    // inner.txt with it.
    index(root() / "sub");  // a row that names a folder
    const fs::path key = write(".ssh/id_rsa");
    const fs::path module = write("node_modules/pkg/index.js");
    const std::string d = root().string();
    // Fifteen paths give fifteen failures: a malformed path is counted like the rest and does not
    // end the call with an error.
    EXPECT_EQ(trash({stranger.string(), "relative.txt", root().string(), refused.string(), "",
                     d + "/link/private.txt", d + std::string("/\0x", 3), d + "/\x01", d + "/..",
                     d + "sibling/x", key.string(), module.string(), (root() / "sub").string(),
                     (root() / "sub/").string(), (root() / "node_modules").string()}),
              counts(0, 15));
    for (const fs::path& kept : {stranger, root(), key, module, root() / "sub/inner.txt"})
        EXPECT_TRUE(fs::exists(kept)) << kept;
    // Nothing was moved and put back either, as far as the trash folder shows.
    EXPECT_TRUE(fs::is_empty(harness.trash->folder()));
    EXPECT_TRUE(db().get_file_by_id(id).value());  // a refused move keeps the row
    EXPECT_TRUE(has_vectors(id));
    EXPECT_TRUE(db().get_file_by_id(inner).value());
    // An empty list is a success with nothing done.
    EXPECT_EQ(trash({}), counts(0, 0));
}

// A link is an entry of its folder: trashing it moves the link, never what it leads to.
TEST_F(FileActionCommands, ALinkLeadingOutIsTrashedAsALink) {
    const fs::path stranger = outside.path() / "private.txt";
    std::ofstream(stranger) << "keep";
    fs::create_symlink(stranger, root() / "shortcut.txt");
    // The link itself lies in the registered folder and has a row, unlike a file reached through a
    // linked folder.
    index(root() / "shortcut.txt");
    EXPECT_EQ(trash({(root() / "shortcut.txt").string()}), counts(1, 0));
    // symlink_status looks at the entry itself, so a link left behind would be noticed whatever it
    // leads to.
    EXPECT_FALSE(fs::exists(fs::symlink_status(root() / "shortcut.txt")));
    EXPECT_TRUE(fs::exists(stranger));
}

TEST_F(FileActionCommands, RenameKeepsTheExtensionAndUpdatesTheRow) {
    struct Case {
        std::string old_name;
        std::string typed;
        std::string new_name;
    };
    // Outer spaces are trimmed. A typed extension equal to the old one apart from case is kept as
    // typed, while another one is treated as part of the name: "notes.txt" becomes
    // "notes.txt.pdf". A file without an extension gets none.
    const Case cases[] = {
        {"report.pdf", "  Quarterly Plan  ", "Quarterly Plan.pdf"},
        {"plan.pdf", "Plan.PDF", "Plan.PDF"},
        {"notes.pdf", "notes.txt", "notes.txt.pdf"},
        {"README", "Readme first", "Readme first"},
    };
    for (const Case& c : cases) {
        const std::int64_t id = index(write(c.old_name));
        auto answer = harness.call("rename_file", {{"fileId", id}, {"newName", c.typed}});
        ASSERT_TRUE(answer) << c.typed << ": " << answer.error().message();
        const fs::path renamed = root() / c.new_name;
        // The answer is the full new path, the same text that the row must hold afterwards.
        EXPECT_EQ(*answer, renamed.string());
        EXPECT_TRUE(fs::exists(renamed));
        EXPECT_FALSE(fs::exists(root() / c.old_name));
        const auto row = db().get_file_by_id(id).value();
        ASSERT_TRUE(row);
        EXPECT_EQ(row->path, renamed.string());
        EXPECT_EQ(row->filename, c.new_name);
    }
}

TEST_F(FileActionCommands, RenameRefusals) {
    const std::int64_t id = index(write("a.txt"));
    write("taken.txt");
    struct Case {
        json::Json payload;
        std::string error;
    };
    // Id 999 has no row, yet a bad name is reported first, so the name is checked before the file
    // is looked up. Typing "a" gives a.txt again, which is refused like any other name that is
    // taken.
    const Case cases[] = {
        {{{"fileId", id}, {"newName", " \t "}}, "filename can't be empty"},
        {{{"fileId", 999}, {"newName", "x\\y"}}, "filename can't contain path separators"},
        {{{"fileId", id}, {"newName", "../x"}}, "filename can't contain path separators"},
        {{{"fileId", 999}, {"newName", std::string("launch.desktop\0.txt", 19)}},
         "filename can't contain control characters"},
        {{{"fileId", id}, {"newName", "two\nlines"}}, "filename can't contain control characters"},
        {{{"fileId", id}, {"newName", "bell\a"}}, "filename can't contain control characters"},
        {{{"fileId", id}, {"newName", "c1\u0090x"}}, "filename can't contain control characters"},
        {{{"fileId", 999}, {"newName", "x"}}, "file 999 not found"},
        {{{"fileId", id}, {"newName", "a"}}, "file already exists: " + (root() / "a.txt").string()},
        {{{"fileId", id}, {"newName", "taken"}},
         "file already exists: " + (root() / "taken.txt").string()},
    };
    for (const Case& c : cases) {
        auto answer = harness.call("rename_file", c.payload);
        ASSERT_FALSE(answer) << c.payload.dump();
        EXPECT_EQ(answer.error().message(), c.error);
    }
    // One check after the whole table: none of the refusals may have changed the row.
    EXPECT_EQ(db().get_file_by_id(id).value()->path, (root() / "a.txt").string());
}

TEST_F(FileActionCommands, RenameActsOnlyInsideTheFolders) {
    std::ofstream(outside.path() / "secret.txt") << "keep";
    fs::create_directory_symlink(outside.path(), root() / "link");
    // The path looks as if it were inside the folder and has a row, but its parent is a link to
    // the outside.
    const std::int64_t id = index(root() / "link" / "secret.txt");
    auto answer = harness.call("rename_file", {{"fileId", id}, {"newName", "taken over"}});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message(),
              "path lies outside the indexed folders: " + (root() / "link/secret.txt").string());
    EXPECT_TRUE(fs::exists(outside.path() / "secret.txt"));
}

TEST_F(FileActionCommands, AFailedRowUpdatePutsTheFileBack) {
    const fs::path original = write("keep.txt");
    const std::int64_t id = index(original);
    // Another row already holds the new path, so the update breaks the unique key.
    ASSERT_TRUE(test::store_file(db(), make_file((root() / "clash.txt").string())));
    // No file named clash.txt exists on disk, so the name is free there and the failure comes from
    // the database. The file must return to its old name, otherwise the row would point to
    // nothing.
    auto answer = harness.call("rename_file", {{"fileId", id}, {"newName", "clash"}});
    ASSERT_FALSE(answer);
    EXPECT_TRUE(fs::exists(original));
    EXPECT_FALSE(fs::exists(root() / "clash.txt"));
    EXPECT_EQ(db().get_file_by_id(id).value()->path, original.string());
}

// A folder inside the registered one is swapped again and again for a link
// to a folder outside while trash and rename run on a file in it, with the
// desktop's own trash: each call acts on the folder that was checked or is
// refused, and nothing outside is ever touched.
TEST_F(FileActionCommands, AFolderSwappedForALinkMeanwhileLetsNothingOutsideBeTouched) {
    TempDir data_home;
    // Set before the desktop trash is created, so that trashed files land in a temporary folder
    // and not in the user's own trash.
    ScopedEnv data_env("XDG_DATA_HOME", data_home.path().string());
    harness.state().trash = platform::desktop_trash();
    const fs::path real = write("sub/doc.txt").parent_path();
    // The descriptor stays with the real folder whatever name it has at the moment, so the test
    // can reach its file while the names are being exchanged.
    const int real_fd = ::open(real.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(real_fd, 0);
    std::ofstream(outside.path() / "doc.txt") << "outside";
    // "alt" starts as the link and "sub" as the real folder; the thread below keeps exchanging the
    // two.
    fs::create_directory_symlink(outside.path(), root() / "alt");
    const std::string doc = (root() / "sub/doc.txt").string();

    std::atomic<bool> swapping = true;
    // RENAME_EXCHANGE swaps the two names in one atomic step. "sub" therefore always exists and is
    // either the real folder or the link, with no gap in which a call would fail merely because
    // nothing is there.
    std::jthread swapper([&] {
        const fs::path sub = root() / "sub";
        const fs::path alt = root() / "alt";
        while (swapping) ::renameat2(AT_FDCWD, sub.c_str(), AT_FDCWD, alt.c_str(), RENAME_EXCHANGE);
    });
    // The file in the real folder, wherever it stands now, and its row.
    const auto reset_round = [&] {
        ::unlinkat(real_fd, "renamed.txt", 0);
        // Goes through the descriptor, because a path through "sub" could write into the outside
        // folder. The file is created again if the last round trashed or renamed it.
        const int file = ::openat(real_fd, "doc.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(file, 0);
        ASSERT_EQ(::write(file, "inside", 6), 6);
        ::close(file);
        // A successful rename leaves a row under the new path, which would clash with the next
        // rename because paths are unique.
        ASSERT_TRUE(db().delete_file_by_path((root() / "sub/renamed.txt").string()));
        ASSERT_TRUE(test::store_file(db(), make_file(doc)));
    };
    // The content reveals an overwritten or missing file, and the count of one reveals anything
    // added, such as a renamed file.
    const auto outside_untouched = [&] {
        std::ifstream in(outside.path() / "doc.txt");
        return std::string(std::istreambuf_iterator<char>(in), {}) == "outside" &&
               std::distance(fs::directory_iterator(outside.path()), fs::directory_iterator{}) == 1;
    };
    const struct {
        std::string_view command;
        std::function<bool()> act;  // true when it acted
    } cases[] = {
        {"trash_files", [&] { return trash({doc})["trashed"] == 1; }},
        {"rename_file",
         [&] {
             // Looked up anew in each round, since the row is stored again and its id may differ
             // from the last one.
             const auto row = db().get_file_by_path(doc).value();
             return row &&
                    harness.call("rename_file", {{"fileId", row->id}, {"newName", "renamed"}})
                        .has_value();
         }},
    };
    for (const auto& c : cases) {
        int acted = 0;
        int refused = 0;
        int escapes = 0;
        // The moment of a swap cannot be chosen, so many rounds are run to meet it at different
        // points of the call.
        for (int round = 0; round < 300; ++round) {
            reset_round();
            (c.act() ? acted : refused) += 1;
            if (!outside_untouched()) {
                // Restores the outside folder after counting, so that one escape is not counted
                // again in the rounds that follow.
                ++escapes;
                std::ofstream(outside.path() / "doc.txt") << "outside";
                fs::remove(outside.path() / "renamed.txt");
            }
        }
        EXPECT_EQ(escapes, 0) << c.command;
        // Refusing every call would also leave the outside untouched, so at least one round must
        // really have acted.
        EXPECT_GT(acted, 0) << c.command;
        EXPECT_EQ(acted + refused, 300) << c.command;
        std::printf("%s: %d of 300 acted inside, %d refused, %d escaped\n",
                    std::string(c.command).c_str(), acted, refused, escapes);
    }
    // The flag must be cleared before the join, because the thread loops for as long as it is set.
    swapping = false;
    swapper.join();
    ::close(real_fd);
    // What the trash holds came from inside, every one of them.
    for (const auto& entry : fs::directory_iterator(data_home.path() / "Trash/files")) {
        // The two files named doc.txt differ in their text, so the content tells which folder a
        // trashed file came from.
        std::ifstream in(entry.path());
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "inside");
    }
}

}  // namespace
}  // namespace app_lib::test
