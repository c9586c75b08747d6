// Whole-file reads, piecewise reads and crash-safe writes with temporary names
// of their own.
#include "platform/file_io.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>

#include "support/temp_dir.h"

namespace app_lib::platform {
namespace {

namespace fs = std::filesystem;

// Sorted, since a directory iterator gives no fixed order and the tests compare whole lists.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(folder)) {
        names.push_back(item.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A view, not a copy: the text has to live as long as the span is used.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(ReadWholeFile, ReadsFilesOfAnySizeAndNamesThePathOnFailure) {
    test::TempDir dir;
    std::ofstream(dir.path() / "empty").close();
    std::ofstream(dir.path() / "text") << "line one\nline two";
    EXPECT_EQ(read_whole_file(dir.path() / "empty").value(), "");
    EXPECT_EQ(read_whole_file(dir.path() / "text").value(), "line one\nline two");
    // /proc files report a size of 0 and still have content.
    EXPECT_FALSE(read_whole_file("/proc/self/status").value().empty());

    auto missing = read_whole_file(dir.path() / "missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "failed to open " + (dir.path() / "missing").string() +
                                             ": No such file or directory");
}

// read() fills the whole span or fails, and read_at() leaves the position of read() alone. After
// "0123" and a look at offset 8, the next read therefore goes on with "4567". Two bytes are left
// then, and asking for four is an error rather than a short read.
TEST(SequentialFile, ReadsInPiecesAndRefusesToReadPastTheEnd) {
    test::TempDir dir;
    std::ofstream(dir.path() / "data") << "0123456789";
    auto file = SequentialFile::open(dir.path() / "data");
    ASSERT_TRUE(file) << file.error().message();
    EXPECT_EQ(file->size(), 10u);

    std::array<std::uint8_t, 4> piece{};
    ASSERT_TRUE(file->read(piece));
    EXPECT_EQ(std::string(piece.begin(), piece.end()), "0123");
    ASSERT_TRUE(file->read_at(8, std::span(piece).first(2)));
    EXPECT_EQ(std::string(piece.begin(), piece.begin() + 2), "89");
    ASSERT_TRUE(file->read(piece));
    EXPECT_EQ(std::string(piece.begin(), piece.end()), "4567");
    auto past_end = file->read(piece);
    ASSERT_FALSE(past_end);
    EXPECT_NE(past_end.error().message().find("unexpected end of file"), std::string::npos);

    EXPECT_FALSE(SequentialFile::open(dir.path()));  // a folder is no file
}

TEST(DurableFile, TwoWritersOfOneTargetEachKeepTheirOwnTemporaryFile) {
    test::TempDir dir;
    const fs::path target = dir.path() / "vectors.bin";
    auto first = DurableFile::create(target);
    auto second = DurableFile::create(target);
    ASSERT_TRUE(first && second);
    ASSERT_TRUE(first->write(bytes_of("first writer")));
    ASSERT_TRUE(second->write(bytes_of("second")));
    // Both names are temporary ones; the target itself appears with the first commit.
    EXPECT_EQ(names_in(dir.path()).size(), 2u);

    ASSERT_TRUE(first->commit());
    EXPECT_EQ(read_whole_file(target).value(), "first writer");
    // The later commit replaces the whole file, so the shorter text leaves no tail of the longer
    // one.
    ASSERT_TRUE(second->commit());
    EXPECT_EQ(read_whole_file(target).value(), "second");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"vectors.bin"});
}

TEST(DurableFile, AnUncommittedWriteLeavesTheOldFileAndNoTrace) {
    test::TempDir dir;
    const fs::path target = dir.path() / "refs" / "main";
    // The folder refs doesn't exist yet, so this also relies on write_whole_file() making the
    // parent folders.
    ASSERT_TRUE(write_whole_file(target, "old commit"));
    {
        // The inner block ends the writer's life without a commit, and its destructor has to
        // remove the temporary file.
        auto abandoned = DurableFile::create(target);
        ASSERT_TRUE(abandoned);
        ASSERT_TRUE(abandoned->write(bytes_of("half")));
    }
    EXPECT_EQ(read_whole_file(target).value(), "old commit");
    EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"main"});

    ASSERT_TRUE(write_whole_file(target, "new commit"));
    EXPECT_EQ(read_whole_file(target).value(), "new commit");
    // main is a file, so no folder can be made in its place and the write has to fail.
    EXPECT_FALSE(write_whole_file(dir.path() / "refs" / "main" / "below a file", "x"));
}

// Temporary files left by a writer that died go; those still being written
// (locked, by this program or another) or newer than the start stay.
TEST(DurableFile, AbandonedTemporaryFilesAreRemovedAndLiveOnesKept) {
    test::TempDir dir;
    const fs::path target = dir.path() / "vectors.bin";
    // Stands for the program's start and is passed as the cutoff: files dated an hour earlier are
    // candidates for removal, one dated an hour later isn't.
    const auto now = fs::file_time_type::clock::now();
    const auto write = [&](const std::string& name, fs::file_time_type written) {
        std::ofstream(dir.path() / name) << "sealed vectors";
        fs::last_write_time(dir.path() / name, written);
    };
    const auto hour = std::chrono::hours(1);
    // Apart from the two crash files, each entry has one reason to stay: it is the target itself,
    // is locked, is newer than the cutoff, has eight characters after "tmp-" instead of six,
    // belongs to another target, or is a link.
    write("vectors.bin", now - hour);
    write("vectors.bin.tmp-crash1", now - hour);
    write("vectors.bin.tmp-crash2", now - 24 * hour);
    write("vectors.bin.tmp-held01", now - hour);
    write("vectors.bin.tmp-newer1", now + hour);
    write("vectors.bin.tmp-longer12", now - hour);
    write("clip_vectors.bin.tmp-other1", now - hour);
    fs::create_symlink(dir.path() / "vectors.bin", dir.path() / "vectors.bin.tmp-link01");
    // Another program's writer: a lock through a descriptor of its own.
    const int held = ::open((dir.path() / "vectors.bin.tmp-held01").c_str(), O_RDONLY);
    // flock() ties the lock to this open of the file, so a second open meets it as a foreign lock
    // even within one process.
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    const std::vector<std::string> before_writing = names_in(dir.path());
    auto writing = DurableFile::create(target);  // this program's writer, begun an hour ago
    ASSERT_TRUE(writing);
    // The writer's temporary name isn't known, so it is found as the one that wasn't there before.
    // It is then dated back an hour, so that its age can't be what saves it.
    for (const std::string& name : names_in(dir.path())) {
        if (std::ranges::count(before_writing, name) == 0)
            fs::last_write_time(dir.path() / name, now - hour);
    }

    EXPECT_EQ(remove_abandoned_temporaries(target, now), 2u);
    const std::vector<std::string> kept = names_in(dir.path());
    // Eight entries made above plus the writer's own are nine, less the two removed.
    EXPECT_EQ(kept.size(), 7u);
    for (const char* name : {"vectors.bin.tmp-crash1", "vectors.bin.tmp-crash2"})
        EXPECT_EQ(std::ranges::count(kept, name), 0) << name;
    ::close(held);
    // The writer must still be able to finish after the cleanup, which it couldn't if its
    // temporary file had been taken away.
    ASSERT_TRUE(writing->write(bytes_of("live")));
    ASSERT_TRUE(writing->commit());
    EXPECT_EQ(read_whole_file(target).value(), "live");
}

// Everything named after a file goes with it, however it came to be and
// whoever holds it; files of other names and folders stay.
TEST(FileNamesakes, GoWithTheFile) {
    test::TempDir dir;
    // The first five go: the file itself and the names that continue it with a dot.
    // clip_vectors.bin only ends in the name, and vectors.binary goes on without a dot.
    for (const char* name : {"vectors.bin", "vectors.bin.journal", "vectors.bin.tmp-Ab12Cd",
                             "vectors.bin.other-dimension-20261217T193815Z",
                             "vectors.bin.other-dimension-20261217T193815Z.journal",
                             "clip_vectors.bin", "vectors.binary"})
        std::ofstream(dir.path() / name) << "sealed";
    fs::create_directory(dir.path() / "vectors.bin.d");
    const int held = ::open((dir.path() / "vectors.bin.tmp-Ab12Cd").c_str(), O_RDONLY);
    // Unlike in remove_abandoned_temporaries(), a lock doesn't keep a file here.
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

    EXPECT_EQ(remove_file_and_namesakes(dir.path() / "vectors.bin"), 5u);
    EXPECT_EQ(names_in(dir.path()),
              (std::vector<std::string>{"clip_vectors.bin", "vectors.bin.d", "vectors.binary"}));
    ::close(held);
    // A folder that doesn't exist counts as nothing to remove.
    EXPECT_EQ(remove_file_and_namesakes(dir.path() / "missing" / "vectors.bin"), 0u);
}

}  // namespace
}  // namespace app_lib::platform
