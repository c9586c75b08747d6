/*
 * Checks which indexed files a set of search filters lets through, and which paths count as noise.
 * Most cases take one sample file and switch on one filter, so a wrong answer points to a single
 * rule. A second group varies only the file's stored metadata, to fix how broken, missing or
 * wrongly typed values are read. The noise cases need just a path and a file name.
 */
#include <gtest/gtest.h>

#include <functional>

#include "search/result_filters.h"

namespace app_lib::search {
namespace {

// The upper-case extension, the differing modified and indexed dates and the numeric year are what
// the cases below rely on. Album, author and any OCR mark are left out, so filters on them meet a
// missing value.
db::FileRow sample_file() {
    db::FileRow file;
    file.id = 7;
    file.path = "/d/Docs/Report.PDF";
    file.filename = "Report.PDF";
    file.extension = "PDF";
    file.size_bytes = 1000;
    file.modified_at = "2024-03-05T10:00:00+00:00";
    file.indexed_at = "2024-06-01T08:00:00+00:00";
    file.metadata_json =
        R"({"camera":"Canon EOS R5","gps":{"lat":1},"artist":"Nina","year":2019,"page_count":12})";
    return file;
}

TEST(FileMatchesFilters, EachFilterAdmitsAndRejects) {
    // Some rules are easy to miss. File types in the filter must be lower case, as only the file's
    // extension is folded. A date_to holding a bare day includes that whole day, so 10:00 on
    // 2024-03-05 passes "2024-03-05" but not "2024-03-05T09:00:00". Camera and artist ignore case
    // while exclude patterns do not, an empty pattern excludes nothing, and a has_gps word other
    // than yes or no does not filter.
    const struct {
        const char* name;
        std::function<void(SearchFilters&)> set;
        bool passes;
    } cases[] = {
        {"no filter", [](SearchFilters&) {}, true},
        {"file id in list",
         [](SearchFilters& f) {
             f.file_ids = {1, 7};
         },
         true},
        {"file id not in list", [](SearchFilters& f) { f.file_ids = {1}; }, false},
        {"lower-case type", [](SearchFilters& f) { f.file_types = {"pdf"}; }, true},
        {"upper-case type never matches", [](SearchFilters& f) { f.file_types = {"PDF"}; }, false},
        {"scope prefix", [](SearchFilters& f) { f.scope = "/d/Docs"; }, true},
        {"scope with separator", [](SearchFilters& f) { f.scope = "/d/Docs/"; }, true},
        {"scope of a sibling folder", [](SearchFilters& f) { f.scope = "/d/Doc"; }, false},
        {"scopes win over scope",
         [](SearchFilters& f) {
             // One matching entry in the list is enough, and the single scope, which would reject
             // the file, is then not consulted. A scope must end at a folder boundary: "/d" covers
             // the file, while "/d/Doc" does not reach into "/d/Docs".
             f.scopes = {"/x", "/d"};
             f.scope = "/nowhere";
         },
         true},
        {"empty exclude pattern", [](SearchFilters& f) { f.exclude_patterns = {""}; }, true},
        {"exclude pattern in name", [](SearchFilters& f) { f.exclude_patterns = {"port"}; }, false},
        {"exclude is case-sensitive", [](SearchFilters& f) { f.exclude_patterns = {"PORT"}; },
         true},
        {"date before range", [](SearchFilters& f) { f.date_from = "2024-04-01"; }, false},
        {"date to bare day keeps that day", [](SearchFilters& f) { f.date_to = "2024-03-05"; },
         true},
        {"date to bare day before", [](SearchFilters& f) { f.date_to = "2024-03-04"; }, false},
        {"date to with a time", [](SearchFilters& f) { f.date_to = "2024-03-05T09:00:00"; }, false},
        {"indexed date field",
         [](SearchFilters& f) {
             // The file was indexed in June but modified in March, so a start in May passes only
             // if indexed_at is the date compared.
             f.date_field = "indexed";
             f.date_from = "2024-05-01";
         },
         true},
        {"Indexed with a capital compares modified_at",
         [](SearchFilters& f) {
             // The word is matched exactly; with a capital the comparison falls back to the March
             // date, which lies before May.
             f.date_field = "Indexed";
             f.date_from = "2024-05-01";
         },
         false},
        {"size within",
         [](SearchFilters& f) {
             // Both limits equal the file's 1000 bytes, so this passes only while the two ends are
             // inclusive.
             f.size_min = 1000;
             f.size_max = 1000;
         },
         true},
        {"size too small", [](SearchFilters& f) { f.size_min = 1001; }, false},
        {"camera substring", [](SearchFilters& f) { f.camera = "canon"; }, true},
        {"camera missing", [](SearchFilters& f) { f.camera = "nikon"; }, false},
        {"has gps yes", [](SearchFilters& f) { f.has_gps = "yes"; }, true},
        {"has gps no", [](SearchFilters& f) { f.has_gps = "no"; }, false},
        {"has gps maybe", [](SearchFilters& f) { f.has_gps = "maybe"; }, true},
        {"artist", [](SearchFilters& f) { f.artist = "NINA"; }, true},
        {"album missing", [](SearchFilters& f) { f.album = "x"; }, false},
        {"year in range",
         [](SearchFilters& f) {
             // Year limits are inclusive too: 2019 is admitted by a range that starts and ends
             // there.
             f.year_from = 2019;
             f.year_to = 2019;
         },
         true},
        {"year too old", [](SearchFilters& f) { f.year_from = 2020; }, false},
        {"author missing", [](SearchFilters& f) { f.author = "x"; }, false},
        {"page count",
         [](SearchFilters& f) {
             // The file's 12 pages sit exactly on the upper limit, which still admits them.
             f.page_count_min = 10;
             f.page_count_max = 12;
         },
         true},
        {"page count too low", [](SearchFilters& f) { f.page_count_min = 13; }, false},
        {"no ocr", [](SearchFilters& f) { f.has_ocr = "no"; }, true},
        {"ocr wanted", [](SearchFilters& f) { f.has_ocr = "yes"; }, false},
    };
    const db::FileRow file = sample_file();
    for (const auto& c : cases) {
        // Fresh filters for each case keep one setting from leaking into the next.
        SearchFilters filters;
        c.set(filters);
        EXPECT_EQ(file_matches_filters(file, filters), c.passes) << c.name;
    }
}

TEST(FileMatchesFilters, MetadataEdgeCases) {
    db::FileRow file = sample_file();
    // Replaces the metadata of the one shared file on each call, so no check depends on the
    // metadata an earlier one left behind.
    const auto passes = [&](std::optional<std::string> metadata,
                            std::function<void(SearchFilters&)> set) {
        file.metadata_json = std::move(metadata);
        SearchFilters filters;
        set(filters);
        return file_matches_filters(file, filters);
    };
    // Unparsable metadata passes when no metadata filter is set, and reads as empty otherwise.
    EXPECT_TRUE(passes("{not json", [](SearchFilters&) {}));
    // A missing year passes an upper limit but fails a lower one, even year_from = 1 in the next
    // check. A filter with only year_to therefore also lets through files of unknown year.
    EXPECT_TRUE(passes("{not json", [](SearchFilters& f) { f.year_to = 2020; }));
    EXPECT_FALSE(passes(std::nullopt, [](SearchFilters& f) { f.year_from = 1; }));
    // A number is not turned into text for the comparison, so camera 5 does not match "5".
    EXPECT_FALSE(passes(R"({"camera":5})", [](SearchFilters& f) { f.camera = "5"; }));
    // Null counts as no OCR, whereas an empty word list in the next check counts as OCR done:
    // having a value matters, not how many words it holds.
    EXPECT_FALSE(passes(R"({"ocr_words":null})", [](SearchFilters& f) { f.has_ocr = "yes"; }));
    EXPECT_TRUE(passes(R"({"ocr_words":[]})", [](SearchFilters& f) { f.has_ocr = "yes"; }));
    // Image OCR leaves its own mark.
    EXPECT_TRUE(passes(R"({"has_ocr":true})", [](SearchFilters& f) { f.has_ocr = "yes"; }));
    EXPECT_FALSE(passes(R"({"has_ocr":true})", [](SearchFilters& f) { f.has_ocr = "no"; }));
    // The year is text here and is not converted; read as 2019 it would have passed the limit of
    // 2000.
    EXPECT_FALSE(passes(R"({"year":"2019"})", [](SearchFilters& f) { f.year_from = 2000; }));
}

TEST(IsNoisePath, GeneratedFilesAndWholeFolderComponents) {
    // Generated files are recognised by the end of their name, whatever its case. Folders count
    // only as whole components, with either kind of slash, so "builder" and "node_modules_backup"
    // are not noise. The component needs a separator before it as well, which is why a relative
    // path starting with node_modules is not caught.
    const struct {
        const char* path;
        const char* filename;
        bool noise;
    } cases[] = {
        {"/srv/app/app.min.js", "app.min.js", true},
        {"/srv/app/Types.D.TS", "Types.D.TS", true},
        {"C:\\app\\build\\x.js", "x.js", true},
        {"C:\\src\\builder\\x.ts", "x.ts", false},
        {"C:\\Users\\me\\node_modules_backup\\a.txt", "a.txt", false},
        {"/home/me/project/node_modules/lib/index.js", "index.js", true},
        {"node_modules/lib/index.js", "index.js", false},
        {"/repo/.git/config", "config", true},
        {"/home/me/notes.md", "notes.md", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_noise_path(c.path, c.filename), c.noise) << c.path;
    }
}

}  // namespace
}  // namespace app_lib::search
