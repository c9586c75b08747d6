// What a folder run tells of the files and vectors it could not store: the
// error line of its progress records, whether the run is complete, and
// whether only a full disk stood in the way (the run is then tried again
// once the disk has room).
#include <gtest/gtest.h>

#include <cerrno>
#include <ostream>
#include <system_error>

#include "indexer/run_failures.h"

namespace app_lib::indexer {
namespace {

// SQLite's own message for a write that finds no room. It names no file and no errno, so the cases
// using it show that this wording by itself is told as a full disk.
const std::string kSqliteFull = "database or disk is full";
// The ending comes from the system's message for ENOSPC instead of a literal, so the case matches
// whatever wording the platform's library gives that error.
const std::string kNoSpace =
    "failed to write /data/vectors.bin.journal: " + std::generic_category().message(ENOSPC);

struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas below capture nothing; each one feeds
    // its failures into a fresh object.
    void (*fail)(RunFailures&);
    const char* summary;  // none: nullptr
    // True once a file or the vectors failed to be stored. Unreadable files alone leave it false.
    bool not_stored;
    // Needs at least one storing failure, and a full disk behind each of them: one other cause
    // turns it false, and so does having nothing left unstored.
    bool only_room;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in failure output,
// where it would otherwise dump the struct's bytes.
void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

class RunFailuresTest : public testing::TestWithParam<Case> {};

TEST_P(RunFailuresTest, TellsWhatTheIndexLacksAndWhy) {
    RunFailures failures;
    GetParam().fail(failures);
    const auto summary = failures.summary();
    // A null pointer stands for no summary, so it has to be tested apart and must not reach the
    // text comparison.
    if (GetParam().summary) {
        EXPECT_EQ(summary, GetParam().summary);
    } else {
        EXPECT_FALSE(summary);
    }
    EXPECT_EQ(failures.anything_not_stored(), GetParam().not_stored);
    EXPECT_EQ(failures.only_for_want_of_room(), GetParam().only_room);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, RunFailuresTest,
    testing::Values(
        Case{"NothingFailed", [](RunFailures&) {}, nullptr, false, false},
        Case{"UnreadableFilesAreNamedButLeaveTheRunComplete",
             [](RunFailures& f) {
                 // Seven paths pass the limit on names: the first five are listed in order and the
                 // remaining 7 - 5 = 2 are only counted.
                 for (int i = 1; i <= 7; ++i) f.unreadable("/d/" + std::to_string(i) + ".pdf");
             },
             "7 files could not be read: /d/1.pdf, /d/2.pdf, /d/3.pdf, /d/4.pdf, /d/5.pdf and 2 "
             "more",
             false, false},
        Case{"AFullDatabaseIsAFullDisk",
             [](RunFailures& f) {
                 // Two files with the same cause share one sentence with a count, and the cause is
                 // told once.
                 f.not_stored("/d/a.txt", kSqliteFull);
                 f.not_stored("/d/b.txt", kSqliteFull);
             },
             "2 files could not be stored: the disk is full; indexing goes on once the disk has "
             "room",
             true, true},
        Case{"AVectorFileThatFindsNoSpace", [](RunFailures& f) { f.vectors_saved(fail(kNoSpace)); },
             "The vectors could not be saved: the disk is full; indexing goes on once the disk "
             "has room",
             true, true},
        Case{"OnlyTheLastSaveCounts",
             [](RunFailures& f) {
                 // The failed save is followed by a good one, which wipes it out: no summary
                 // remains and nothing counts as unstored.
                 f.vectors_saved(fail(kNoSpace));
                 f.vectors_saved({});
             },
             nullptr, false, false},
        Case{"AnotherCauseIsToldAsItIs",
             [](RunFailures& f) { f.not_stored("/d/a.txt", "database is locked"); },
             "1 file could not be stored: database is locked", true, false},
        Case{"OneOtherCauseAmongFullDisksIsNoWantOfRoomAlone",
             [](RunFailures& f) {
                 // Each kind of failure gives its own part, joined by semicolons in the order
                 // read, stored, vectors. The promise to go on once there is room is missing here,
                 // since room would not cure the input/output error.
                 f.unreadable("/d/x.pdf");
                 f.not_stored("/d/a.txt", kSqliteFull);
                 f.vectors_saved(fail("failed to write /data/vectors.bin: Input/output error"));
             },
             "1 file could not be read: /d/x.pdf; 1 file could not be stored: the disk is full; "
             "the vectors could not be saved: failed to write /data/vectors.bin: Input/output "
             "error",
             true, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace app_lib::indexer
