/*
 * Checks how a vector store is written to one encrypted file and read back, what becomes of
 * damaged files, and what a save that dies leaves behind. Helpers build stores and raw byte
 * images, the tests pass them through save_vector_store, load_vector_store and open_vector_store,
 * and expect_same_store compares the results. load_vector_store reports an unreadable file as an
 * error and leaves it in place, whereas open_vector_store moves it aside and returns an empty
 * store. The last test works a level lower, with write_vector_file and append_changes, to build a
 * journal beside the file.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "semantic/vector_store/vector_file.h"
#include "support/temp_dir.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace app_lib::semantic::vector_store {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Repeats one byte through the whole key, so two different fills give two different keys; the
// wrong-key cases rely on this.
security::IndexKey key_of(std::uint8_t fill) {
    security::IndexKey key;
    key.fill(fill);
    return key;
}

const security::IndexKey kKey = key_of(0x42);

// Yields an empty vector when the file cannot be opened, so callers notice a lost file through
// their size or content checks.
Bytes read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Truncation matters because tests reuse one path for files of falling length. The stream closes
// on return, so a load that follows sees all the bytes.
void write_bytes(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// Copies the value's bytes in the machine's own order, with no padding between fields. The width
// comes from T, so callers name the type for integers: a plain literal 1 would be deduced as int
// and take 4 bytes instead of 8.
template <typename T>
void append(Bytes& out, T value) {
    auto* p = reinterpret_cast<const std::uint8_t*>(&value);
    out.insert(out.end(), p, p + sizeof value);
}

// A plain body as older versions wrote it.
Bytes legacy_body(const std::vector<std::pair<std::int64_t, std::vector<float>>>& entries,
                  std::uint64_t dimension) {
    // The layout is an 8-byte count, then for each entry a 24-byte head and 4 bytes per value,
    // then the 8-byte dimension. Two entries of 3 values take 8 + 2 * (24 + 12) + 8 = 88 bytes.
    Bytes body;
    append<std::uint64_t>(body, entries.size());
    for (const auto& [chunk_id, values] : entries) {
        append<std::int64_t>(body, chunk_id);
        // The file id is ten times the chunk id, so a reader that mixed up the two fields would be
        // noticed.
        append<std::int64_t>(body, chunk_id * 10);
        append<std::uint64_t>(body, values.size());
        for (float v : values) append(body, v);
    }
    append<std::uint64_t>(body, dimension);
    return body;
}

// Steps of 0.5 are exact in a float for the small starts used here, so stores can be compared with
// plain equality. ramp(4, 1.0f) gives 1, 1.5, 2, 2.5.
std::vector<float> ramp(std::size_t length, float start) {
    std::vector<float> v(length);
    for (std::size_t i = 0; i < length; ++i) v[i] = start + static_cast<float>(i) * 0.5f;
    return v;
}

// Compares entries by position, so a changed order fails too.
void expect_same_store(const VectorStore& a, const VectorStore& b) {
    // A fatal failure here returns from this helper alone, which keeps the loop from reading past
    // the end of b; the calling test carries on.
    ASSERT_EQ(a.size(), b.size());
    EXPECT_EQ(a.dimension(), b.dimension());
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto x = a.entry(i), y = b.entry(i);
        EXPECT_EQ(x.chunk_id, y.chunk_id);
        EXPECT_EQ(x.file_id, y.file_id);
        // With both ends of both ranges given, std::equal also rejects embeddings of different
        // lengths.
        EXPECT_TRUE(std::equal(x.embedding.begin(), x.embedding.end(), y.embedding.begin(),
                               y.embedding.end()));
    }
}

// Temporary files that saves left beside their targets.
std::vector<fs::path> leftover_temporaries(const fs::path& folder) {
    std::vector<fs::path> found;
    for (const auto& item : fs::directory_iterator(folder)) {
        // Matches the marker anywhere in the name, since a temporary is named after its target
        // with a suffix added. Subfolders are not searched.
        if (item.path().filename().string().find(".tmp-") != std::string::npos)
            found.push_back(item.path());
    }
    return found;
}

// GoogleTest builds a new fixture object for each test. dir has to stay declared before path,
// because path is initialised from it.
class VectorFile : public ::testing::Test {
  protected:
    test::TempDir dir;
    fs::path path = dir.path() / "vectors.bin";
};

TEST_F(VectorFile, FileSizesAndRoundTrip) {
    VectorStore empty(384);
    ASSERT_TRUE(save_vector_store(empty, path, kKey));
    Bytes file = read_bytes(path);
    // An empty store still has its 8-byte count and 8-byte dimension. The other 33 bytes are the
    // 5-byte magic and the 28 bytes that encryption adds, so 33 + 16 = 49.
    ASSERT_EQ(file.size(), 49u);
    // The comparison covers 5 bytes because the terminating zero belongs to the magic; "QSE1"
    // alone does not mark an encrypted file.
    EXPECT_EQ(std::memcmp(file.data(), "QSE1\0", 5), 0);
    auto loaded = load_vector_store(path, kKey);
    ASSERT_TRUE(loaded) << loaded.error().message();
    EXPECT_TRUE(loaded->empty());
    EXPECT_EQ(loaded->dimension(), 384u);

    VectorStore one(384);
    one.add({7, 3, ramp(384, -1.0f)});
    ASSERT_TRUE(save_vector_store(one, path, kKey));
    // One entry adds its 24-byte head and 384 * 4 = 1536 bytes of values: 49 + 24 + 1536 = 1609.
    EXPECT_EQ(fs::file_size(path), 1609u);
    expect_same_store(load_vector_store(path, kKey).value(), one);

    VectorStore mixed(512);
    mixed.add({2, 1, {}});  // an empty first entry
    mixed.add({1, 1, ramp(512, 0.0f)});
    // A negative id and a length of 5 in a store of dimension 512 show that ids are signed and
    // that the length is kept per entry, not taken from the dimension.
    mixed.add({-3, 9, ramp(5, 2.0f)});
    ASSERT_TRUE(save_vector_store(mixed, path, kKey));
    expect_same_store(load_vector_store(path, kKey).value(), mixed);
    EXPECT_TRUE(leftover_temporaries(dir.path()).empty());

    // Larger than the save's and the load's buffers, so the blob is sealed and
    // opened in several pieces, with entries split across them.
    VectorStore large(384);
    for (int i = 0; i < 3000; ++i) large.add({i, i / 10, ramp(384, static_cast<float>(i))});
    ASSERT_TRUE(save_vector_store(large, path, kKey));
    // 33 bytes of envelope, 16 for count and dimension, and 3000 entries of 1560 bytes make
    // 4,680,049 bytes.
    EXPECT_EQ(fs::file_size(path), 33u + 16u + 3000u * (24u + 1536u));
    expect_same_store(load_vector_store(path, kKey).value(), large);
}

TEST_F(VectorFile, LegacyPlainFileIsReadAndEncryptedByTheNextSave) {
    Bytes body = legacy_body({{1, {1, 2, 3}}, {2, {4, 5, 6}}}, 3);
    write_bytes(path, body);

    auto loaded = load_vector_store(path, kKey);
    ASSERT_TRUE(loaded) << loaded.error().message();
    ASSERT_EQ(loaded->size(), 2u);
    EXPECT_EQ(loaded->entry(1).file_id, 20);
    EXPECT_EQ(loaded->entry(1).embedding[2], 6.0f);
    EXPECT_EQ(read_bytes(path), body);  // nothing written by loading

    ASSERT_TRUE(save_vector_store(*loaded, path, kKey));
    Bytes encrypted = read_bytes(path);
    // Encryption wraps the same body unchanged in size, so the file grows by the 33 envelope bytes
    // alone: 88 becomes 121.
    ASSERT_EQ(encrypted.size(), body.size() + 33);
    EXPECT_EQ(std::memcmp(encrypted.data(), "QSE1\0", 5), 0);
    expect_same_store(load_vector_store(path, kKey).value(), *loaded);
}

TEST_F(VectorFile, RefusesDamagedFilesWithTheirErrors) {
    VectorStore store(4);
    store.add({1, 1, ramp(4, 1.0f)});
    ASSERT_TRUE(save_vector_store(store, path, kKey));
    const Bytes good = read_bytes(path);

    Bytes flipped = good;
    // Byte 30 lies behind the 5-byte magic, so the file is still recognised as encrypted and the
    // damage shows up as a tag mismatch.
    flipped[30] ^= 0x01;
    Bytes truncated(good.begin(), good.end() - 1);
    // 32 bytes less the 5 of the magic leave a blob of 27, one short of the 28 that encryption
    // needs even for empty content.
    Bytes short_encrypted(good.begin(), good.begin() + 32);
    Bytes huge_count = legacy_body({{1, {1}}}, 1);
    std::uint64_t count = ~std::uint64_t{0};
    std::memcpy(huge_count.data(), &count, sizeof count);
    Bytes huge_length = legacy_body({{1, {1}}}, 1);
    std::uint64_t length = std::uint64_t{1} << 61;
    // Offset 24 is the first entry's length field, behind the count, the chunk id and the file id
    // at 8 bytes each. A length of 2^61 floats would mean 2^63 bytes, so the reader has to compare
    // it with what is left in the file before it allocates.
    std::memcpy(huge_length.data() + 24, &length, sizeof length);
    Bytes no_dimension = legacy_body({{1, {1, 2}}}, 2);
    // Cuts off the last 8 bytes, which are the dimension, and leaves the entries complete.
    no_dimension.resize(no_dimension.size() - 8);
    Bytes trailing = legacy_body({{1, {1, 2}}}, 2);
    trailing.insert(trailing.end(), {0xDE, 0xAD});
    Bytes zeroed_start = good;
    // Wiping the magic sends the file to the plain reader, which finds a count of 0 and a
    // dimension of 0 followed by more bytes.
    std::fill_n(zeroed_start.begin(), 16, 0);
    Bytes huge_count_short_file = legacy_body({}, 1);
    std::memcpy(huge_count_short_file.data(), &count, sizeof count);
    // Growing from 16 to 40 bytes appends zeros, which gives the huge count some room for an entry
    // but nowhere near enough.
    huge_count_short_file.resize(40);

    const std::string tag_error = "decrypt vectors: AES-GCM decrypt failed (tag mismatch?): ";
    struct Case {
        const char* name;
        Bytes file;
        security::IndexKey key;
        std::string error_prefix;
    } cases[] = {
        {"flipped bit", flipped, kKey, tag_error},
        {"truncated", truncated, kKey, tag_error},
        {"other key", good, key_of(1), tag_error},
        {"short blob", short_encrypted, kKey,
         "decrypt vectors: encrypted blob too short: 27 bytes (need at least 28)"},
        {"4-byte file", {'Q', 'S', 'E', '1'}, kKey, "unexpected end of vector data"},
        {"magic without zero byte",
         {'Q', 'S', 'E', '1', '1', 0, 0, 0},
         kKey,
         "unexpected end of vector data"},
        {"huge count", huge_count, kKey, "unexpected end of vector data"},
        {"huge length", huge_length, kKey, "unexpected end of vector data"},
        {"no dimension", no_dimension, kKey, "unexpected end of vector data"},
        {"huge count in 40 bytes", huge_count_short_file, kKey, "unexpected end of vector data"},
        {"bytes after the dimension", trailing, kKey,
         "not a vector file: 2 bytes follow the store's dimension"},
        {"first bytes zeroed", zeroed_start, kKey, "not a vector file"},
        {"dimension 0", legacy_body({}, 0), kKey, "vector data declares a dimension of 0 "},
        {"huge dimension in 40 bytes", legacy_body({{4, {}}}, std::uint64_t{1} << 62), kKey,
         "vector data declares a dimension of 4611686018427387904 (it must be 1 to 65536)"},
        {"zeroed file", Bytes(4096, 0), kKey, "not a vector file"},
    };
    // Error texts are matched by prefix, because some messages go on with details that the table
    // does not fix.
    for (const auto& c : cases) {
        write_bytes(path, c.file);
        auto loaded = load_vector_store(path, c.key);
        ASSERT_FALSE(loaded) << c.name;
        EXPECT_TRUE(loaded.error().message().starts_with(c.error_prefix))
            << c.name << ": " << loaded.error().message();
    }
    EXPECT_FALSE(load_vector_store(dir.path() / "missing.bin", kKey));
}

// Every short file, whatever its bytes: the heads of a real encrypted file
// and of a real plain one, zeros, all-ones bytes and a count of 0 or 1 with
// too little after it. Each is a clean error, and start-up moves it aside.
TEST_F(VectorFile, EveryFileOfUpTo64BytesIsACleanErrorAndIsSetAsideAtStartUp) {
    // This store encrypts to 33 + 16 + 4 * (24 + 64) = 401 bytes, so the prefixes of up to 64
    // bytes taken below are all cut short.
    VectorStore store(16);
    for (int i = 0; i < 4; ++i) store.add({i, i, ramp(16, static_cast<float>(i))});
    ASSERT_TRUE(save_vector_store(store, path, kKey));
    const Bytes encrypted = read_bytes(path);
    const Bytes plain = legacy_body({{1, ramp(16, 0.0f)}, {2, ramp(16, 1.0f)}}, 16);
    // Guards the prefixes below, whose end iterators would otherwise run past the vector. The size
    // here is 8 + 2 * (24 + 64) + 8 = 192.
    ASSERT_GT(plain.size(), 64u);

    const auto filled = [](std::size_t length, std::uint8_t value) { return Bytes(length, value); };
    const auto with_count = [](std::size_t length, std::uint64_t count) {
        Bytes bytes(length, 0);
        const auto* head = reinterpret_cast<const std::uint8_t*>(&count);
        // For lengths under 8 only part of the count fits, so the copy is limited to the file's
        // length.
        std::copy_n(head, std::min(length, sizeof count), bytes.begin());
        return bytes;
    };
    for (std::size_t length = 0; length <= 64; ++length) {
        const Bytes files[] = {
            Bytes(encrypted.begin(), encrypted.begin() + static_cast<std::ptrdiff_t>(length)),
            Bytes(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(length)),
            filled(length, 0x00),
            filled(length, 0xFF),
            with_count(length, 1),
        };
        // Each pass loads first and opens second: loading leaves the file where it is, while
        // opening moves it away.
        for (std::size_t f = 0; f < std::size(files); ++f) {
            SCOPED_TRACE(testing::Message() << "length " << length << ", file " << f);
            write_bytes(path, files[f]);
            auto loaded = load_vector_store(path, kKey);
            EXPECT_FALSE(loaded);

            VectorStore opened = open_vector_store(path, kKey, 384);
            EXPECT_TRUE(opened.empty());
            EXPECT_EQ(opened.dimension(), 384u);
            EXPECT_FALSE(fs::exists(path));
            std::size_t aside = 0;
            for (const auto& item : fs::directory_iterator(dir.path())) {
                EXPECT_TRUE(item.path().filename().string().starts_with("vectors.bin.unreadable-"));
                EXPECT_EQ(read_bytes(item.path()), files[f]);
                // Clearing the folder lets the next pass expect exactly one file set aside.
                fs::remove(item.path());
                ++aside;
            }
            EXPECT_EQ(aside, 1u);
        }
    }
}

TEST_F(VectorFile, InterruptedOrFailedSaveLeavesTheOldFileWhole) {
    VectorStore before(2);
    before.add({1, 1, std::vector<float>{1, 2}});
    ASSERT_TRUE(save_vector_store(before, path, kKey));

    // A crash halfway through a save leaves a partial temporary file only.
    fs::path crashed = path;
    crashed += ".tmp-Xy12Zq";
    write_bytes(crashed, {'Q', 'S', 'E', '1', 0, 1, 2});
    expect_same_store(load_vector_store(path, kKey).value(), before);
    fs::remove(crashed);

    VectorStore after = before;
    after.add({2, 1, std::vector<float>{3, 4}});
    // A save whose file cannot be put in place (a folder holds the name).
    const fs::path taken = dir.path() / "taken.bin";
    fs::create_directory(taken);
    EXPECT_FALSE(save_vector_store(after, taken, kKey));
    // The temporary has to be gone as well when the last step of a save fails, not just when the
    // write does.
    EXPECT_TRUE(leftover_temporaries(dir.path()).empty());
    EXPECT_EQ(after.size(), 2u);
    fs::remove(taken);

    // A write that fails halfway: the file-size limit stops it after 4 KiB.
    VectorStore large(64);
    for (int i = 0; i < 100; ++i) large.add({i, i, std::vector<float>(64, 1.0f)});
    // Exceeding the limit raises SIGXFSZ, whose default action ends the process. With the signal
    // ignored, the write returns an error that the save can report.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit limited = saved;
    // Lowering the soft limit alone allows it to be raised again afterwards. The store needs 33 +
    // 16 + 100 * (24 + 256) = 28,049 bytes, far more than 4096.
    limited.rlim_cur = 4096;
    setrlimit(RLIMIT_FSIZE, &limited);
    auto failed = save_vector_store(large, path, kKey);
    // The limit applies to the whole process, so it is lifted before any assertion that could
    // return early or print to a file.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, SIG_DFL);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().message().starts_with("failed to write"))
        << failed.error().message();
    EXPECT_TRUE(leftover_temporaries(dir.path()).empty());
    expect_same_store(load_vector_store(path, kKey).value(), before);

    ASSERT_TRUE(save_vector_store(after, path, kKey));
    expect_same_store(load_vector_store(path, kKey).value(), after);
}

// A store of `count` entries whose values tell the stores apart.
VectorStore numbered_store(int count, float base) {
    VectorStore store(64);
    for (int i = 0; i < count; ++i) store.add({i, i / 4, ramp(64, base + static_cast<float>(i))});
    return store;
}

// Runs `save` in a child process and reports how the child ended.
template <typename Save>
int run_in_child(Save&& save) {
    // The child gets its own copy of the process, so limits and signal settings changed in `save`
    // do not reach the test.
    const pid_t child = ::fork();
    if (child == 0) {
        // SIGXFSZ would by default also dump core, and the zero limit prevents that.
        rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        // `save` may end the child itself with another exit code; returning normally counts as
        // success.
        save();
        ::_exit(0);
    }
    // The raw wait status is returned, so callers take it apart with WIFSIGNALED, WIFEXITED and
    // their companions.
    int status = 0;
    ::waitpid(child, &status, 0);
    return status;
}

// A save killed part-way, as a crash or a power cut would stop it: at a chosen
// byte of its write (the file-size limit's signal ends the process there), and
// at random moments of saves that follow one another. Reopening finds the old
// store or the new one, never a torn file.
TEST_F(VectorFile, ASaveKilledAnywhereLeavesTheOldOrTheNewStore) {
    const VectorStore before = numbered_store(200, 0.0f);
    const VectorStore after = numbered_store(300, 1000.0f);
    ASSERT_TRUE(save_vector_store(before, path, kKey));
    // The exact size of the new file, 33 + 16 + 300 * 280 = 84,049 bytes. Were it wrong, the last
    // stops would no longer fall just before and exactly at the end of the write.
    const std::size_t new_size = 33 + 16 + 300 * (24 + 64 * 4);

    for (const std::size_t stop_at :
         {std::size_t{0}, std::size_t{1}, std::size_t{5}, std::size_t{17}, std::size_t{4096},
          new_size / 2, new_size - 16, new_size - 1, new_size}) {
        SCOPED_TRACE(testing::Message() << "killed at byte " << stop_at);
        const int status = run_in_child([&] {
            // An ignored signal is inherited across fork, so the default action is set explicitly;
            // otherwise the save would fail with an error instead of being killed.
            std::signal(SIGXFSZ, SIG_DFL);
            rlimit limit{stop_at, stop_at};
            setrlimit(RLIMIT_FSIZE, &limit);
            if (!save_vector_store(after, path, kKey)) ::_exit(1);
        });
        auto reopened = load_vector_store(path, kKey);
        ASSERT_TRUE(reopened) << reopened.error().message();
        // A limit equal to the full size does not interrupt the write, so that one stop must
        // succeed and leave the new store. At all smaller ones the target must be untouched.
        if (stop_at < new_size) {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
            expect_same_store(*reopened, before);
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            expect_same_store(*reopened, after);
            ASSERT_TRUE(save_vector_store(before, path, kKey));
        }
        // A killed child cannot tidy up, so its temporary is removed here before the next round.
        for (const auto& temporary : leftover_temporaries(dir.path())) fs::remove(temporary);
    }

    // The fixed seed repeats the same sequence of delays in each run, though where a save is hit
    // still depends on timing.
    std::mt19937 random(5);
    for (int round = 0; round < 20; ++round) {
        const pid_t child = ::fork();
        if (child == 0) {
            for (int i = 0;; ++i) {
                // Starts with the new store and alternates, so a kill can strike while either one
                // is being replaced.
                if (!save_vector_store(i % 2 ? before : after, path, kKey)) ::_exit(1);
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 20'000));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        auto reopened = load_vector_store(path, kKey);
        ASSERT_TRUE(reopened) << "round " << round << ": " << reopened.error().message();
        // The sizes, 200 and 300, tell which store was found. A store of any other size is
        // compared with `after` and fails.
        expect_same_store(*reopened, reopened->size() == before.size() ? before : after);
        for (const auto& temporary : leftover_temporaries(dir.path())) fs::remove(temporary);
    }
}

TEST_F(VectorFile, StartUpMovesAnUnreadableFileAsideInsteadOfLosingIt) {
    VectorStore missing = open_vector_store(path, kKey, 384);
    EXPECT_TRUE(missing.empty());
    EXPECT_EQ(missing.dimension(), 384u);
    EXPECT_FALSE(fs::exists(path));

    VectorStore store(2);
    store.add({1, 1, std::vector<float>{1, 2}});
    ASSERT_TRUE(save_vector_store(store, path, kKey));
    const Bytes written = read_bytes(path);

    VectorStore opened = open_vector_store(path, key_of(9), 512);  // wrong key
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(opened.dimension(), 512u);
    EXPECT_FALSE(fs::exists(path));
    std::vector<fs::path> aside;
    for (const auto& item : fs::directory_iterator(dir.path())) aside.push_back(item.path());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_TRUE(aside[0].filename().string().starts_with("vectors.bin.unreadable-"));
    EXPECT_EQ(read_bytes(aside[0]), written);
    // The file set aside is intact: with the right key it still loads, so a mistaken key costs
    // nothing.
    expect_same_store(load_vector_store(aside[0], kKey).value(), store);

    ASSERT_TRUE(save_vector_store(opened, path, key_of(9)));
    EXPECT_EQ(read_bytes(aside[0]), written);
    expect_same_store(open_vector_store(path, key_of(9), 512), opened);

    // A second unreadable file in the same second keeps the first one.
    write_bytes(path, {1, 2, 3});
    EXPECT_TRUE(open_vector_store(path, kKey, 512).empty());
    EXPECT_EQ(read_bytes(aside[0]), written);
    // Moving the second file onto the first one's name would have left a single file here.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

// A journal segment's changes as a save lays them out, after the segment's
// number and the file's nonce, which append_changes() writes.
VectorChanges segment_of(const Bytes& changes) {
    // Room for the 8-byte segment number and the 12-byte nonce. The changes have to start right
    // behind it, at byte 20.
    constexpr std::size_t kHead = 8 + 12;
    Bytes plaintext(kHead);
    plaintext.insert(plaintext.end(), changes.begin(), changes.end());
    return {std::move(plaintext), 0};
}

// Changes without removals start directly with the number of added vectors, here 1. Then come the
// ids, the length and the values, as in a plain file's entry.
Bytes added_vector(std::int64_t chunk_id, std::size_t length) {
    Bytes changes;
    append<std::uint64_t>(changes, 1);
    append<std::int64_t>(changes, chunk_id);
    append<std::int64_t>(changes, chunk_id * 10);
    append<std::uint64_t>(changes, length);
    for (float v : ramp(length, 1.0f)) append(changes, v);
    return changes;
}

// A segment that opens but holds no save's changes to this store is refused
// like one cut short: the file and the segments before it load, later ones
// are left out, and nothing is set aside to be embedded again.
TEST_F(VectorFile, AJournalSegmentThatHoldsNoSavesChangesIsRefusedKeepingTheFile) {
    Bytes removal_of_none;
    // All ones stands where the number of added vectors would be and announces a list of removals,
    // so a list of none contradicts its own marker.
    append<std::uint64_t>(removal_of_none, ~std::uint64_t{0});
    append<std::uint64_t>(removal_of_none, 0);  // removals
    append<std::uint64_t>(removal_of_none, 0);  // added
    const std::vector<std::pair<const char*, Bytes>> refused{
        {"a removal marker with no removals", removal_of_none},
        {"a vector of no values", added_vector(3, 0)},
        {"a vector of 3 values", added_vector(3, 3)},
        {"a vector of 5 values", added_vector(3, 5)},
    };
    for (const auto& [name, changes] : refused) {
        SCOPED_TRACE(name);
        for (const auto& item : fs::directory_iterator(dir.path())) fs::remove(item.path());
        VectorStore store(4);
        store.add({1, 10, ramp(4, 1.0f)});
        auto saved = write_vector_file(store, path, kKey);
        ASSERT_TRUE(saved) << saved.error().message();
        // Marking the save comes before the next add, so that collect_changes() treats the first
        // entry as saved and the second as new.
        store.begin_save();
        store.file_saved(*saved);
        store.add({2, 20, ramp(4, 2.0f)});
        auto first = append_changes(*saved, collect_changes(store), kKey);
        ASSERT_TRUE(first) << first.error().message();
        // Each append takes the state returned by the one before, so the segments follow one
        // another in the journal: a good one, the refused one, then another good one.
        auto bad = append_changes(*first, segment_of(changes), kKey);
        ASSERT_TRUE(bad) << bad.error().message();
        ASSERT_TRUE(append_changes(*bad, segment_of(added_vector(4, 4)), kKey));

        auto loaded = load_vector_store(path, kKey);
        ASSERT_TRUE(loaded) << loaded.error().message();
        // The store holds entries 1 and 2. Entry 4 is valid in itself but sits behind the refused
        // segment, so it must not appear.
        expect_same_store(*loaded, store);
        EXPECT_FALSE(loaded->saved_file());  // the next save writes the file whole

        expect_same_store(open_vector_store(path, kKey, 4), store);
        std::vector<fs::path> files;
        for (const auto& item : fs::directory_iterator(dir.path())) files.push_back(item.path());
        // Directory order is unspecified, so the names are sorted before the comparison. A file
        // set aside would show up as an extra or changed name.
        std::ranges::sort(files);
        EXPECT_EQ(files, (std::vector<fs::path>{path, journal_path(path)}));
    }
}

}  // namespace
}  // namespace app_lib::semantic::vector_store
