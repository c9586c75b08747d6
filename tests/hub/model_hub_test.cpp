// The model download client against a loopback hub: cold downloads into the hub
// layout, cached files served offline, resumed partial downloads, redirects,
// revisions with a slash, refused headers, damaged and trickling downloads,
// downloads past their size cap or the disk's free space, and concurrent loads.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "hub/cache_layout.h"
#include "hub/file_lock.h"
#include "hub/model_hub.h"
#include "security/digest.h"
#include "support/hub_server.h"
#include "support/silent_server.h"
#include "support/temp_dir.h"

namespace app_lib::hub {
namespace {

namespace fs = std::filesystem;
using test::HubFaults;
using test::HubServer;
using test::HubStorage;

// The slash turns into "--" in the cache, which gives the directory name that repo_dir() spells
// out.
constexpr const char* kRepo = "test-org/tiny-bert";
// Forty hexadecimal digits, the full length of a git commit id; a test below shows that sixteen
// are refused.
constexpr const char* kCommit = "0123456789abcdef0123456789abcdef01234567";
const std::string kConfig = R"({"hidden_size": 8, "num_hidden_layers": 1, "model_type": "bert"})";

// The standard fixes the output of mt19937 for a given seed, so the same size and seed give the
// same bytes, and therefore the same hash and blob name, in every run.
std::string random_bytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = static_cast<char>(random() & 0xff);
    return bytes;
}

// Binary mode keeps the bytes as they are. A file that cannot be opened reads as an empty string,
// so a comparison with real content fails instead of crashing.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

std::string sha256_of(std::string_view bytes) {
    auto digest = security::Digest::start(security::DigestAlgorithm::sha256).value();
    digest.update(bytes).value();
    return digest.hex_digest().value();
}

// Limits that let a test see a slow or stuck transfer fail within seconds.
DownloadLimits quick_limits(std::chrono::milliseconds deadline_floor) {
    // At 16 MiB/s the 300,000 bytes of the weights would need about 18 ms, so for the files of
    // these tests the deadline comes from the floor and not from the size.
    return {.minimum_rate = 16 * 1024,
            .stall_window = std::chrono::seconds(1),
            .deadline_floor = deadline_floor,
            .deadline_rate = 16 * 1024 * 1024};
}

// Each test gets its own server and an empty cache directory. Both files belong to one commit but
// use different storage: the config is a git file, named by its git blob id, and the weights are
// an LFS file, named by their SHA-256.
class ModelHubTest : public testing::Test {
  protected:
    void SetUp() override {
        server.serve_file(kRepo, "main", kCommit, "config.json", kConfig, HubStorage::git);
        server.serve_file(kRepo, "main", kCommit, "model.safetensors", weights, HubStorage::lfs);
    }

    Result<fs::path> fetch(std::string_view file, std::string_view repo = kRepo,
                           std::string_view revision = "main", DownloadLimits limits = {}) {
        // Builds a new client on every call, so a second fetch finds what the first one left on
        // disk and not a state kept in the client.
        auto api = build_model_hub_api(cache.path(), server.endpoint(), limits);
        if (!api) return fail(api.error());
        return fetch_model_file(*api, repo, revision, file);
    }
    Result<fs::path> fetch_quickly(std::string_view file, std::chrono::milliseconds floor) {
        return fetch(file, kRepo, "main", quick_limits(floor));
    }

    fs::path repo_dir() const { return cache.path() / "models--test-org--tiny-bert"; }
    // Fits only files served with LFS storage, such as the weights. The blob of config.json is
    // named by its git blob id, which these helpers do not compute.
    fs::path blob_of(std::string_view content) const {
        return repo_dir() / "blobs" / sha256_of(content);
    }
    fs::path part_of(std::string_view content) const {
        fs::path part = blob_of(content);
        // Appends to the file name; the slash operator would make ".part" an entry below the blob
        // instead.
        part += ".part";
        return part;
    }
    // The cache holds no file of the repository, complete or partial.
    void expect_nothing_cached() const {
        // Iterating over a directory that does not exist would throw, and a missing one already
        // proves the point. Empty directories may remain, as only regular files count.
        if (!fs::exists(repo_dir())) return;
        for (const auto& entry : fs::recursive_directory_iterator(repo_dir())) {
            EXPECT_FALSE(entry.is_regular_file()) << entry.path();
        }
    }

    // Initialised before SetUp() runs, which hands it to the server. Its 300,000 bytes are the
    // size that the limits, caps and messages of the tests below are worked out from.
    const std::string weights = random_bytes(300'000, 7);
    HubServer server;
    test::TempDir cache;
};

TEST_F(ModelHubTest, ColdDownloadFillsTheHubLayout) {
    auto config = fetch("config.json");
    auto model = fetch("model.safetensors");
    ASSERT_TRUE(config) << config.error().message();
    ASSERT_TRUE(model) << model.error().message();

    fs::path snapshot = repo_dir() / "snapshots" / kCommit;
    // The returned path goes through the commit id and not through "main"; the ref file checked
    // below ties the two together.
    EXPECT_EQ(*config, snapshot / "config.json");
    EXPECT_EQ(*model, snapshot / "model.safetensors");
    EXPECT_EQ(read_file(*config), kConfig);
    EXPECT_EQ(read_file(*model), weights);
    // The ref holds the bare commit id, without a line break at its end.
    EXPECT_EQ(read_file(repo_dir() / "refs" / "main"), kCommit);
    // The large file's blob is named by its SHA-256, the small one's by its git blob id.
    ASSERT_TRUE(fs::is_symlink(*model));
    // The link is relative: from snapshots/<commit>/ two steps up lead to the repository directory
    // and from there into blobs. It therefore stays valid if the whole cache is moved.
    EXPECT_EQ(fs::read_symlink(*model), fs::path("../..") / "blobs" / sha256_of(weights));
    // Only the directory is compared, since the test does not work out the git blob id that names
    // this file.
    EXPECT_EQ(fs::read_symlink(*config).parent_path(), fs::path("../../blobs"));
    for (const auto& entry : fs::recursive_directory_iterator(cache.path())) {
        EXPECT_NE(entry.path().extension(), ".part") << entry.path();
    }
}

TEST_F(ModelHubTest, CachedFilesAreServedWithoutTheEndpoint) {
    ASSERT_TRUE(fetch("config.json"));
    std::size_t requests = server.requests().size();
    server.set_reachable(false);

    auto again = fetch("config.json");
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(read_file(*again), kConfig);
    // An unchanged count shows that the cached file was returned without any request reaching the
    // server.
    EXPECT_EQ(server.requests().size(), requests);

    // This file was never fetched, so it needs the endpoint, and the error has to name the address
    // that could not be reached.
    auto missing = fetch("model.safetensors");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message().find("request to " + server.endpoint()), std::string::npos)
        << missing.error().message();
}

TEST_F(ModelHubTest, AFileTheEndpointLacksFailsWithItsStatus) {
    // SetUp() serves no tokenizer.json, so the server answers for a repository it knows but a file
    // it lacks.
    auto missing = fetch("tokenizer.json");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message().find("HTTP status 404"), std::string::npos)
        << missing.error().message();
}

// What a user reads of a server that never answers: the file, the server
// and how long it was waited for, whichever limit ran out.
TEST(ModelHubStall, ASilentServerFailsNamingTheFileTheServerAndTheWait) {
    test::SilentServer server;
    test::TempDir cache;
    struct Case {
        DownloadLimits limits;
        // The first case has a deadline of 30 s, so the stall window of 1 s runs out first. The
        // second sets the minimum rate to 0 and leaves the 2 s deadline to end the wait, with a
        // connect timeout far beyond it. Both must read alike apart from the seconds.
        std::string reason;
    } cases[] = {
        {quick_limits(std::chrono::seconds(30)), "the server sent nothing for 1 s"},
        {{.connect_timeout = std::chrono::seconds(30),
          .minimum_rate = 0,
          .deadline_floor = std::chrono::milliseconds(2000)},
         "the server sent nothing for 2 s"},
    };
    for (const auto& c : cases) {
        auto api = build_model_hub_api(cache.path(), server.endpoint(), c.limits).value();
        auto fetched = fetch_model_file(api, kRepo, "main", "tokenizer.json");
        ASSERT_FALSE(fetched) << c.reason;
        // Compares the whole message and not a part of it, so any change to its wording has to be
        // made here too.
        EXPECT_EQ(fetched.error().message(),
                  fmt::format("request to {}/{}/resolve/main/tokenizer.json failed: {}",
                              server.endpoint(), kRepo, c.reason));
    }
}

TEST_F(ModelHubTest, AnInterruptedDownloadResumesFromThePartFile) {
    // The server breaks off after 100,000 of the 300,000 bytes.
    server.inject(kRepo, "main", "model.safetensors", {.cut_after = 100'000});
    ASSERT_FALSE(fetch("model.safetensors"));
    fs::path part = part_of(weights);
    ASSERT_TRUE(fs::exists(part));
    std::uintmax_t kept = fs::file_size(part);
    // How much reached the disk before the break is not fixed, so the test only asks for a real
    // part of the file and measures it for the range check below.
    ASSERT_GT(kept, 0u);
    ASSERT_LT(kept, weights.size());
    // The snapshot entry comes only after the blob is complete; otherwise a later load could take
    // a partial file for a cached one.
    EXPECT_FALSE(fs::exists(repo_dir() / "snapshots"));

    auto resumed = fetch("model.safetensors");
    ASSERT_TRUE(resumed) << resumed.error().message();
    EXPECT_EQ(read_file(*resumed), weights);
    // An open range asks for everything from the first missing byte on: with 100,000 bytes kept it
    // would read "bytes=100000-". It shows that the kept bytes were not fetched again.
    EXPECT_EQ(server.requests().back().range, "bytes=" + std::to_string(kept) + "-");
    EXPECT_FALSE(fs::exists(part));
}

TEST_F(ModelHubTest, FollowsARelativeRedirectAndEncodesSlashesOfTheRevision) {
    test::TempDir folder;
    fs::create_directories(folder.path() / "onnx");
    // The temporary stream closes at the end of the statement, so the content is on disk before
    // the folder is served.
    std::ofstream(folder.path() / "tokenizer.json") << "{}";
    std::ofstream(folder.path() / "onnx" / "model.onnx") << "tiny";
    server.serve_folder("new-org/clip", "refs/pr/15", kCommit, folder.path(), HubStorage::git);
    server.redirect_repo("old-org/clip", "new-org/clip");

    auto tokenizer = fetch("tokenizer.json", "old-org/clip", "refs/pr/15");
    ASSERT_TRUE(tokenizer) << tokenizer.error().message();
    EXPECT_EQ(read_file(*tokenizer), "{}");
    // The cache goes by the name the caller asked for, not by the one the redirect led to. That is
    // why the old name can still be looked up offline at the end.
    fs::path repo = cache.path() / "models--old-org--clip";
    EXPECT_EQ(*tokenizer, repo / "snapshots" / kCommit / "tokenizer.json");
    // In the cache the slashes of the revision become directories below refs, while the URL
    // checked next carries them as %2F.
    EXPECT_EQ(read_file(repo / "refs" / "refs" / "pr" / "15"), kCommit);
    auto requests = server.requests();
    ASSERT_GE(requests.size(), 2u);
    // Encoded, the revision stays a single segment of the URL, so its end and the start of the
    // file name cannot be confused.
    EXPECT_EQ(requests[0].target, "/old-org/clip/resolve/refs%2Fpr%2F15/tokenizer.json");
    EXPECT_EQ(requests[1].target, "/new-org/clip/resolve/refs%2Fpr%2F15/tokenizer.json");

    // A slash in the file name, unlike one in the revision, separates folders of the repository;
    // the content is read back through the returned path.
    auto nested = fetch("onnx/model.onnx", "old-org/clip", "refs/pr/15");
    ASSERT_TRUE(nested) << nested.error().message();
    EXPECT_EQ(read_file(*nested), "tiny");

    server.set_reachable(false);
    EXPECT_TRUE(fetch("tokenizer.json", "old-org/clip", "refs/pr/15"));
}

// The commit id names the snapshot directory and the hash names the blob, so a value with "../" in
// it would put files outside the repository's cache. Each has to be checked before it becomes part
// of a path.
TEST_F(ModelHubTest, HeadersThatAreNoCommitIdOrHashAreRefused) {
    struct Case {
        HubFaults faults;
        std::string error;
    } cases[] = {
        {{.commit = "../../../../escaped"}, "invalid commit id '../../../../escaped'"},
        {{.commit = "0123456789abcdef"}, "invalid commit id"},
        {{.commit = ""}, "no x-repo-commit header"},
        {{.hash = "../../escaped"}, "invalid content hash '../../escaped'"},
        {{.hash = "not-hex"}, "invalid content hash"},
    };
    // Runs every case for both kinds of storage, as the small and the large file are named by
    // different hashes.
    for (const char* file : {"config.json", "model.safetensors"}) {
        for (const auto& c : cases) {
            server.inject(kRepo, "main", file, c.faults);
            auto fetched = fetch(file);
            ASSERT_FALSE(fetched) << file << " " << c.error;
            EXPECT_NE(fetched.error().message().find(c.error), std::string::npos)
                << fetched.error().message();
        }
    }
    // The refusal comes before anything is created: not even an empty directory for the repository
    // may exist.
    EXPECT_FALSE(fs::exists(repo_dir()));
    EXPECT_EQ(std::distance(fs::directory_iterator(cache.path()), fs::directory_iterator()), 0);
}

TEST_F(ModelHubTest, DamagedDownloadsAreNeverServed) {
    std::string corrupt_weights = weights;
    // Flips one bit and keeps the length, so the size gives nothing away and only the hash can
    // tell.
    corrupt_weights[12345] ^= 0x01;
    std::string corrupt_config = kConfig;
    // Turns "hidden_size" into "Hidden_size": the length is the same and the JSON still parses,
    // which again leaves only the hash to notice.
    corrupt_config[2] = 'H';
    struct Case {
        std::string file;
        HubFaults faults;
        std::string error;
    } cases[] = {
        {"model.safetensors", {.body = corrupt_weights}, "is corrupt: its SHA-256 is"},
        {"config.json", {.body = corrupt_config}, "is corrupt: its git blob id is"},
        {"model.safetensors",
         {.body = weights + random_bytes(1'000'000, 9)},
         "is longer than the 300000 bytes the endpoint announced"},
    };
    for (const auto& c : cases) {
        server.inject(kRepo, "main", c.file, c.faults);
        auto fetched = fetch(c.file);
        ASSERT_FALSE(fetched) << c.error;
        EXPECT_NE(fetched.error().message().find(c.error), std::string::npos)
            << fetched.error().message();
        // The partial file must go as well. If it stayed, the next attempt would resume after the
        // damaged bytes and fail its hash again.
        expect_nothing_cached();

        // Empty faults replace the ones injected above, so the same file is now served undamaged.
        server.inject(kRepo, "main", c.file, {});
        auto repaired = fetch(c.file);
        ASSERT_TRUE(repaired) << repaired.error().message();
        EXPECT_EQ(read_file(*repaired), c.file == "config.json" ? kConfig : weights);
        // The repaired file is now cached. Without this the third case, which asks for the weights
        // again, would be served from disk and never see its fault.
        fs::remove_all(cache.path());
    }
}

TEST_F(ModelHubTest, ABodyLongerThanAnnouncedIsStoppedWithoutWaitingForTheRest) {
    // 32 MiB on top of the announced 300,000 bytes, far more than socket buffers are expected to
    // take in before the client hangs up.
    const std::string endless = weights + random_bytes(std::size_t{32} << 20, 9);
    server.inject(kRepo, "main", "model.safetensors", {.body = endless});
    ASSERT_FALSE(fetch("model.safetensors"));
    // The fetch can return before the server has noticed the closed connection, so the test waits
    // until a size has been recorded for it to read.
    ASSERT_TRUE(server.wait_for_ended_downloads(1));
    // Broken off once the socket buffers filled, far before the end.
    EXPECT_LT(server.ended_download_sizes()[0], endless.size() / 2);
    expect_nothing_cached();
}

// A download never writes more than a model file can be, nor fills the disk;
// what it wrote is removed.
TEST_F(ModelHubTest, DownloadsStayWithinTheirCapAndTheFreeSpace) {
    const auto free_space = [](std::uint64_t bytes) {
        return [bytes](const fs::path&) { return Result<std::uint64_t>(bytes); };
    };
    std::atomic<int> probes = 0;
    const FreeSpaceProbe filling_up = [&](const fs::path&) {
        // The first probe reports 1 TiB, so the check before the download passes. Every later one
        // reports 1,024 bytes, below the 4,096 to be kept free, as if the disk had filled in
        // between.
        return Result<std::uint64_t>(probes++ == 0 ? std::uint64_t{1} << 40 : 1024);
    };
    struct Case {
        std::string what;
        std::optional<std::string> linked_size;
        DownloadBudget space;
        std::string error;
        bool body_requested;
    };
    // Without a linked_size the server announces the real 300,000 bytes; an empty one leaves the
    // client without a size, so the cap can only take effect while the body arrives. The fourth
    // case has 200,000 bytes free for 300,000. The last rechecks every 65,536 bytes, so the
    // shrunken space shows up well before the end.
    const Case cases[] = {
        {"a server announcing a terabyte", "1099511627776", DownloadBudget{.max_bytes = 1u << 30},
         "announces 1099511627776 bytes, more than the 1073741824 it may have", false},
        {"a file larger than the cap", std::nullopt, DownloadBudget{.max_bytes = 100'000},
         "announces 300000 bytes, more than the 100000 it may have", false},
        {"no size and a body past the cap", "", DownloadBudget{.max_bytes = 100'000},
         "is larger than the 100000 bytes it may have", true},
        {"a disk without room", std::nullopt,
         DownloadBudget{.max_bytes = 1u << 30, .free_space = free_space(200'000)},
         "not enough free disk space for the download of", false},
        {"a disk that fills meanwhile", std::nullopt,
         DownloadBudget{.max_bytes = 1u << 30,
                        .keep_free_bytes = 4096,
                        .recheck_every = 64 * 1024,
                        .free_space = filling_up},
         "the disk is almost full (1024 bytes left)", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server.inject(kRepo, "main", "model.safetensors", {.linked_size = c.linked_size});
        DownloadLimits limits;
        limits.space = c.space;
        // The server counts over all cases, so only the difference to this value tells whether the
        // current one asked for the body.
        const std::size_t downloads = server.download_count();
        auto fetched = fetch("model.safetensors", kRepo, "main", limits);
        ASSERT_FALSE(fetched);
        EXPECT_THAT(fetched.error().message(), testing::HasSubstr(c.error));
        // An announced size or a full disk must stop the download before the body is requested;
        // the two remaining cases can only fail once it is arriving.
        EXPECT_EQ(server.download_count() > downloads, c.body_requested);
        expect_nothing_cached();
    }
}

TEST_F(ModelHubTest, ATricklingServerCannotHoldADownload) {
    struct Case {
        test::Trickle trickle;
        std::string error;
    } cases[] = {
        {{.bytes = 1, .pause = std::chrono::milliseconds(50)},
         " bytes: under 16384 bytes/s for 1 s"},
        // Fast enough for the minimum rate, too slow for the deadline of its size.
        {{.bytes = 2 * 1024, .pause = std::chrono::milliseconds(50)},
         "the transfer did not finish within 3 s"},
    };
    // The deadline (3 s for this file) is longer than the minimum rate's window (1 s);
    // the second trickle (40 KiB/s) passes that rate but would need 7 s.
    const std::chrono::milliseconds floor(3000);
    for (const auto& c : cases) {
        server.inject(kRepo, "main", "model.safetensors", {.trickle = c.trickle});
        auto fetched = fetch_quickly("model.safetensors", floor);
        ASSERT_FALSE(fetched) << c.error;
        EXPECT_NE(fetched.error().message().find(c.error), std::string::npos)
            << fetched.error().message();
        // The blob appears under its final name only when complete, so a transfer that was cut off
        // leaves just the part file.
        EXPECT_FALSE(fs::exists(blob_of(weights)));
    }
    // What did arrive stays for the next attempt to resume.
    ASSERT_TRUE(fs::exists(part_of(weights)));
    // Takes the trickle away; otherwise the rest would arrive as slowly as before and miss the
    // deadline again.
    server.inject(kRepo, "main", "model.safetensors", {});
    auto resumed = fetch_quickly("model.safetensors", floor);
    ASSERT_TRUE(resumed) << resumed.error().message();
    EXPECT_EQ(read_file(*resumed), weights);
}

TEST_F(ModelHubTest, ALoaderWaitingForAStuckDownloadGivesUp) {
    // Built from the same cache path and repository as the client's, so that the lock taken here
    // is the very one a download of the weights needs.
    RepoCache layout(cache.path(), kRepo);
    auto stuck = FileLock::acquire(layout.lock_path(sha256_of(weights)), std::chrono::seconds(0));
    // Two checks in one: the call itself worked, and the lock was really obtained within a timeout
    // of zero.
    ASSERT_TRUE(stuck && *stuck);

    // The floor also limits how long a loader waits for another one's lock, so the first fetch
    // gives up quickly.
    const std::chrono::milliseconds floor(300);
    auto waited = fetch_quickly("model.safetensors", floor);
    ASSERT_FALSE(waited);
    EXPECT_NE(waited.error().message().find(
                  "another download of model.safetensors did not finish within"),
              std::string::npos)
        << waited.error().message();
    // The waiting loader must not start a transfer of its own beside the one that holds the lock.
    EXPECT_EQ(server.download_count(), 0u);

    // Gives the lock back, after which the same call downloads normally.
    stuck->reset();
    auto fetched = fetch_quickly("model.safetensors", floor);
    ASSERT_TRUE(fetched) << fetched.error().message();
    EXPECT_EQ(read_file(*fetched), weights);
}

TEST_F(ModelHubTest, TwoLoadsOfOneFileShareOneDownload) {
    // The server pauses halfway, at 150,000 of 300,000 bytes, until release() is called. That
    // keeps the first load in the middle of its download for as long as the second needs to
    // arrive.
    server.inject(kRepo, "main", "model.safetensors", {.hold_after = 150'000});
    Result<fs::path> first, second;
    std::thread first_load([&] { first = fetch("model.safetensors"); });
    ASSERT_TRUE(server.wait_until_held());
    // Taken while the first load is held and sends nothing new, so one more request can only come
    // from the second.
    std::size_t before_second = server.requests().size();
    std::thread second_load([&] { second = fetch("model.safetensors"); });
    // The second load has asked for the file's headers while the first is halfway through.
    EXPECT_TRUE(server.wait_for_requests(before_second + 1));
    // Has to come before the joins, because the first load cannot finish while its transfer is
    // held.
    server.release();
    first_load.join();
    second_load.join();

    // Each thread writes its own result, and both are read only after the joins, so they need no
    // lock.
    ASSERT_TRUE(first) << first.error().message();
    ASSERT_TRUE(second) << second.error().message();
    EXPECT_EQ(*first, *second);
    EXPECT_EQ(read_file(*first), weights);
    // Counts body downloads and not header requests, of which each load may send its own.
    EXPECT_EQ(server.download_count(), 1u);
}

TEST(ModelHubApi, EndpointComesFromTheCallerTheEnvironmentOrTheBuiltInAddress) {
    test::TempDir cache;
    ::unsetenv(kEndpointEnvVar);
    // The variable is cleared first, so a setting on the machine that runs the test cannot hide
    // the built-in address.
    EXPECT_EQ(build_model_hub_api(cache.path())->endpoint(), kDefaultEndpoint);
    ::setenv(kEndpointEnvVar, "http://127.0.0.1:9/mirror/", 1);
    // The slash at the end is dropped, because request URLs add their own between the endpoint and
    // the repository.
    EXPECT_EQ(build_model_hub_api(cache.path())->endpoint(), "http://127.0.0.1:9/mirror");
    // The variable is still set here, which shows that the caller's endpoint takes precedence over
    // it.
    EXPECT_EQ(build_model_hub_api(cache.path(), "https://models.example")->endpoint(),
              "https://models.example");
    ::unsetenv(kEndpointEnvVar);

    // An unsupported scheme fails when the client is built, not at the first download.
    auto refused = build_model_hub_api(cache.path(), "ftp://models.example");
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message().find("invalid model download endpoint"), std::string::npos);
}

TEST(ModelHubApi, NamesThatWouldLeaveTheCacheAreRefused) {
    test::TempDir cache;
    auto api = build_model_hub_api(cache.path(), "http://127.0.0.1:9");
    ASSERT_TRUE(api);
    // An id with one slash is normal, one with two is not. Revisions may contain slashes, as
    // "refs/pr/15" does above, but no steps upwards. An absolute file name matters too: joining it
    // to a std::filesystem::path with the slash operator would discard the cache directory in
    // front of it.
    struct Case {
        const char *repo, *revision, *file, *error;
    } cases[] = {
        {"../escaped", "main", "config.json", "invalid repository id"},
        {"a/b/c", "main", "config.json", "invalid repository id"},
        {"org/model", "../../x", "config.json", "invalid revision"},
        {"org/model", "main", "../config.json", "invalid file name"},
        {"org/model", "main", "/etc/passwd", "invalid file name"},
    };
    for (const auto& c : cases) {
        auto fetched = fetch_model_file(*api, c.repo, c.revision, c.file);
        ASSERT_FALSE(fetched) << c.repo << " " << c.revision << " " << c.file;
        // The message has to name the bad argument; a failed connection would read differently, so
        // this also shows that the names are checked before any request.
        EXPECT_NE(fetched.error().message().find(c.error), std::string::npos)
            << fetched.error().message();
    }
}

}  // namespace
}  // namespace app_lib::hub
