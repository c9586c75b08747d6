// The asset scheme's admission and answers: only files the index holds, inside
// a registered folder once links are resolved, byte ranges as media elements
// ask for them, and one answer for every refusal.
#include "shell/local_files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "support/db_test_database.h"
#include "support/temp_dir.h"

namespace app_lib::shell {
namespace {

namespace fs = std::filesystem;

// The page origin handed to each request; the 200 and 206 answers checked below repeat it in
// Access-Control-Allow-Origin.
constexpr std::string_view kPages = "quillstone://localhost";

// Creates missing parent folders first, as opening a stream does not. The stream is a temporary,
// so it is flushed and closed by the end of the statement and later size checks see the full text.
void write(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A database with `folder` registered and `files` indexed (rows only).
struct Index {
    Index(const fs::path& folder, std::initializer_list<fs::path> files) {
        test::exec_sql(*database.db, "INSERT INTO folders (path, created_at) VALUES ('" +
                                         folder.string() + "', 'x')");
        for (const fs::path& file : files) add(file);
    }
    // Stores a row without needing a file on disk, which lets tests index missing paths, folders,
    // or a path that becomes a link afterwards.
    void add(const fs::path& file) {
        EXPECT_TRUE(test::store_file(*database.db, test::make_file(file.string())));
    }
    // The pointer is borrowed from the member database, so the Index must outlive every use of it.
    db::Database* get() { return database.db.get(); }
    test::TestDatabase database;
};

TEST(LocalFiles, AddressPathIsPercentDecodedAndAbsolute) {
    // The slash after the host is dropped and the rest is decoded as one piece: %2F becomes a
    // slash and %20 a space.
    EXPECT_EQ(asset_request_path("/%2Fhome%2Fa%20b%2Fc.png"), fs::path("/home/a b/c.png"));
    EXPECT_FALSE(asset_request_path("/home/x.pdf"));  // the path must be encoded whole
    // Decodes to "relative/path", which has no leading slash.
    EXPECT_FALSE(asset_request_path("/relative%2Fpath"));
    // The last escape has only one hex digit.
    EXPECT_FALSE(asset_request_path("/%2Fbad%2"));
    // %00 would decode to a NUL, at which C file calls would cut the path short.
    EXPECT_FALSE(asset_request_path("/%2Fnul%00x"));
}

TEST(LocalFiles, OnlyFilesTheIndexHoldsAreAdmitted) {
    test::TempDir dir;
    const fs::path indexed = dir.path() / "indexed";
    const fs::path secret = dir.path() / "secret.txt";
    write(indexed / "photo.png", "png");
    write(indexed / ".ssh" / "id_rsa", "key");
    write(indexed / "node_modules" / "pkg" / "logo.png", "png");
    write(secret, "do not serve");
    fs::create_directories(indexed / "sub");
    fs::create_symlink(secret, indexed / "link-out.txt");
    fs::create_symlink(indexed / "photo.png", indexed / "sub" / "link-in.png");
    // The outward link, the missing file and the subfolder get rows on purpose, so their refusal
    // must come from a check other than the row lookup. The files under .ssh and node_modules
    // exist inside the folder but get no row.
    Index index(indexed, {indexed / "photo.png", indexed / "sub" / "link-in.png",
                          indexed / "link-out.txt", indexed / "missing.png", indexed / "sub"});

    // Three is the byte length of "png", so the admitted file reports its real size.
    EXPECT_EQ(admit_local_file(indexed / "photo.png", index.get()).value().size(), 3u);
    EXPECT_TRUE(admit_local_file(indexed / "sub" / "link-in.png", index.get()));
    EXPECT_FALSE(admit_local_file(indexed / "photo.png", nullptr));  // no index open yet
    // Every refusal reads alike, so that none tells whether the path exists.
    for (const fs::path& refused :
         {indexed / ".." / "secret.txt", indexed / "link-out.txt", secret, indexed / "sub", indexed,
          indexed / "missing.png", indexed / ".ssh" / "id_rsa",
          indexed / "node_modules" / "pkg" / "logo.png", fs::path("/etc/shadow"),
          fs::path("/nowhere/at/all")}) {
        auto admitted = admit_local_file(refused, index.get());
        ASSERT_FALSE(admitted) << refused;
        // The message repeats the path as it was asked for, with ".." and links left unresolved,
        // so it does not reveal where a link leads.
        EXPECT_EQ(admitted.error().message(), refused.string() + ": not an indexed file");
    }
    // Links swapped in after indexing, for a file and for a folder on the
    // way, lead to files the walker left out.
    write(indexed / "docs" / "id_rsa", "key");
    index.add(indexed / "a.txt");
    index.add(indexed / "docs" / "id_rsa");
    fs::create_symlink(indexed / ".ssh" / "id_rsa", indexed / "a.txt");
    // The row for docs/id_rsa outlives the real folder. Once docs links to .ssh, that path
    // resolves to .ssh/id_rsa, which is still inside the registered folder but has no row, so a
    // folder check alone would let it through.
    fs::remove_all(indexed / "docs");
    fs::create_directory_symlink(indexed / ".ssh", indexed / "docs");
    for (const fs::path& swapped : {indexed / "a.txt", indexed / "docs" / "id_rsa"})
        EXPECT_FALSE(admit_local_file(swapped, index.get())) << swapped;
    // A folder that is itself a prefix of a sibling's name admits nothing of the sibling.
    write(dir.path() / "indexed-other" / "x.png", "x");
    // With a row of its own, the sibling's file can only be refused by the folder check, which
    // must compare whole path components rather than leading characters.
    index.add(dir.path() / "indexed-other" / "x.png");
    EXPECT_FALSE(admit_local_file(dir.path() / "indexed-other" / "x.png", index.get()));
}

TEST(LocalFiles, ByteRanges) {
    struct Case {
        std::string_view header;
        std::optional<ByteRange> range;  // none: the whole file
        // Separates a range that must fail from a header that is merely ignored; both have no
        // range, but only the first makes parse_byte_range return an error.
        bool unsatisfiable = false;
    };
    const std::uint64_t size = 1000;
    for (const Case& c : {
             // Both ends are inclusive, so the last byte of 1000 is 999 and an end of 5000 is cut
             // to that. "-200" asks for the final 200 bytes, 1000 - 200 = 800 up to 999. Several
             // ranges, reversed ends, other units and non-numbers fall back to the whole file.
             Case{"bytes=0-99", ByteRange{0, 99}},
             Case{"bytes=100-", ByteRange{100, 999}},
             Case{"bytes=900-5000", ByteRange{900, 999}},
             Case{"bytes=-200", ByteRange{800, 999}},
             Case{"bytes=-5000", ByteRange{0, 999}},
             Case{"bytes=999-999", ByteRange{999, 999}},
             Case{"bytes=1000-", std::nullopt, true},
             Case{"bytes=-0", std::nullopt, true},
             Case{"bytes=0-1,5-6", std::nullopt},
             Case{"bytes=5-1", std::nullopt},
             Case{"items=0-1", std::nullopt},
             Case{"bytes=a-b", std::nullopt},
         }) {
        auto parsed = parse_byte_range(c.header, size);
        if (c.unsatisfiable) {
            EXPECT_FALSE(parsed) << c.header;
            continue;
        }
        ASSERT_TRUE(parsed) << c.header;
        // The outer result says whether the header could be met; the inner optional says whether
        // it named a range. Both are checked before the ends are read.
        ASSERT_EQ(parsed->has_value(), c.range.has_value()) << c.header;
        if (c.range) {
            EXPECT_EQ((*parsed)->first, c.range->first) << c.header;
            EXPECT_EQ((*parsed)->last, c.range->last) << c.header;
        }
    }
}

TEST(LocalFiles, AnswersWholeFilesPartsAndRefusals) {
    // No such file is created: the plan is built from the path and the size passed in. The
    // upper-case extension must still give the audio type.
    const fs::path file = "/music/Song.MP3";
    const LocalFileAnswer whole = plan_local_file_answer(file, 500, std::nullopt);
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.content_type, "audio/mpeg");
    EXPECT_EQ(whole.length, 500u);
    EXPECT_FALSE(whole.content_range);

    const LocalFileAnswer part = plan_local_file_answer(file, 500, "bytes=100-199");
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.offset, 100u);
    // Inclusive ends make this 199 - 100 + 1 = 100 bytes.
    EXPECT_EQ(part.length, 100u);
    EXPECT_EQ(part.content_range, "bytes 100-199/500");

    const LocalFileAnswer refused = plan_local_file_answer(file, 500, "bytes=600-");
    EXPECT_EQ(refused.status, 416);
    // With no part to name, the header carries only the full size.
    EXPECT_EQ(refused.content_range, "bytes */500");

    const LocalFileAnswer empty = plan_local_file_answer("/a/empty.txt", 0, std::nullopt);
    EXPECT_EQ(empty.status, 200);
    EXPECT_EQ(empty.length, 0u);
}

std::string asset_uri(const fs::path& path) {
    std::string uri = "asset://localhost/";
    for (char c : path.string()) uri += c == '/' ? std::string("%2F") : std::string(1, c);
    return uri;
}

// Names must match exactly, and an absent header gives nullopt, so a test can also assert that a
// header was not sent.
std::optional<std::string> header(const AssetResponse& response, std::string_view name) {
    for (const auto& [key, value] : response.headers) {
        if (key == name) return value;
    }
    return std::nullopt;
}

TEST(AssetScheme, AnswersRangesOfIndexedFiles) {
    test::TempDir dir;
    const fs::path clip = dir.path() / "clip.mp4";
    std::string bytes(1000, '\0');
    // The content repeats every 26 bytes, so a range starting at a multiple of 26 reads as the
    // alphabet and an offset wrong by one shows up at once.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);
    write(clip, bytes);
    Index files(dir.path(), {clip});
    db::Database* index = files.get();

    // A whole file is streamed from disk, not read into the answer.
    const AssetResponse whole = answer_asset_request(asset_uri(clip), std::nullopt, index, kPages);
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.content_type, "video/mp4");
    EXPECT_TRUE(whole.body.empty());
    ASSERT_TRUE(whole.stream);
    EXPECT_EQ(whole.stream->file.size(), bytes.size());
    EXPECT_EQ(whole.stream->length, bytes.size());
    EXPECT_EQ(header(whole, "Accept-Ranges"), "bytes");
    EXPECT_EQ(header(whole, "Access-Control-Allow-Origin"), kPages);

    const AssetResponse part = answer_asset_request(asset_uri(clip), "bytes=26-51", index, kPages);
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.body, "abcdefghijklmnopqrstuvwxyz");
    EXPECT_FALSE(part.stream);
    EXPECT_EQ(header(part, "Content-Range"), "bytes 26-51/1000");
    EXPECT_EQ(header(part, "Access-Control-Allow-Origin"), kPages);

    const AssetResponse tail = answer_asset_request(asset_uri(clip), "bytes=-3", index, kPages);
    EXPECT_EQ(tail.body, bytes.substr(997));

    const AssetResponse beyond =
        answer_asset_request(asset_uri(clip), "bytes=1000-", index, kPages);
    EXPECT_EQ(beyond.status, 416);
    EXPECT_TRUE(beyond.body.empty());
    EXPECT_EQ(header(beyond, "Content-Range"), "bytes */1000");
}

TEST(AssetScheme, LongRangesAreAnsweredInPart) {
    test::TempDir dir;
    const fs::path big = dir.path() / "big.webm";
    // From byte 10 to the end there are kMaxRangeBytes + 90 bytes, just over the limit, so the
    // answer has to be shortened.
    const std::uint64_t size = kMaxRangeBytes + 100;
    write(big, "");
    // Grows the empty file to its size without the test having to build that much content in
    // memory.
    fs::resize_file(big, size);
    Index index(dir.path(), {big});
    const AssetResponse part =
        answer_asset_request(asset_uri(big), "bytes=10-", index.get(), kPages);
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.body.size(), kMaxRangeBytes);
    // The header must name the bytes really sent, not those asked for, while the total stays the
    // full file size; a reader can then ask for the rest from the next byte.
    EXPECT_EQ(header(part, "Content-Range"),
              fmt::format("bytes 10-{}/{}", 10 + kMaxRangeBytes - 1, size));
}

// A file that exists outside the index, one that does not, a folder, a FIFO
// and the data folder's files get the same answer; none tells a page
// anything or lets it read it. An address of another host is refused.
TEST(AssetScheme, RefusesWhatItMustNotServeAlike) {
    test::TempDir dir;
    write(dir.path() / "indexed" / "a.png", "png");
    write(dir.path() / "private.key", "secret");
    fs::create_directories(dir.path() / "indexed" / "folder");
    // Nothing ever opens this pipe for writing, so a plain blocking open for reading would hang
    // the test instead of failing it.
    ASSERT_EQ(mkfifo((dir.path() / "indexed" / "pipe").c_str(), 0600), 0);
    const fs::path data = dir.path() / "com.quillstone.app";
    write(data / "quillstone.db", "encrypted");
    write(data / "tray-icons" / "dark.png", "png");
    Index index(dir.path() / "indexed",
                {dir.path() / "indexed" / "a.png", dir.path() / "indexed" / "folder",
                 dir.path() / "indexed" / "pipe", dir.path() / "indexed" / "gone.png"});
    struct Case {
        std::string uri;
        int status;
    };
    for (const Case& c : {
             Case{asset_uri(dir.path() / "indexed" / ".." / "private.key"), 404},
             Case{asset_uri(dir.path() / "private.key"), 404},
             Case{asset_uri(dir.path() / "indexed" / "gone.png"), 404},
             Case{asset_uri(dir.path() / "indexed" / "folder"), 404},
             Case{asset_uri(dir.path() / "indexed" / "pipe"), 404},
             Case{asset_uri("/proc/self/environ"), 404},
             Case{asset_uri(data / "quillstone.db"), 404},
             Case{asset_uri(data / "tray-icons" / "dark.png"), 404},
             Case{"asset://elsewhere/" + asset_uri(dir.path() / "indexed" / "a.png").substr(18),
                  400},
             Case{"asset://" + asset_uri(dir.path() / "indexed" / "a.png").substr(18), 400},
             Case{"asset://localhost/relative.png", 400},
             Case{"asset://localhost/%2Fa%2", 400},
             Case{"file:///etc/passwd", 400},
         }) {
        const AssetResponse response =
            answer_asset_request(c.uri, std::nullopt, index.get(), kPages);
        EXPECT_EQ(response.status, c.status) << c.uri;
        if (c.status == 404) {
            EXPECT_EQ(response.body, kNotAvailable) << c.uri;
        }
        // Without this header the browser engine keeps a cross-origin script from reading the
        // answer, so it must be absent from the 400 answers as well as the 404 ones.
        EXPECT_FALSE(header(response, "Access-Control-Allow-Origin")) << c.uri;
        EXPECT_FALSE(response.stream) << c.uri;
    }
}

}  // namespace
}  // namespace app_lib::shell
