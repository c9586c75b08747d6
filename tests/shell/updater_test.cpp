// The updater against a loopback release server with a key pair made here:
// a valid package replaces the program file; a wrong signature, a truncated
// download, a package signed for another version or one larger than it may
// be leave it untouched.
#include "shell/updater.h"

#include <httplib.h>
#include <openssl/evp.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "shell/updater_signature.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace app_lib::shell {
namespace {

// Every three bytes, or part of three, become four characters: the 42 bytes of a public key give
// 56, the 74 of a signature 100. EVP_EncodeBlock also writes a closing zero, which lands on the
// string's own terminator.
std::string base64(std::string_view bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                    reinterpret_cast<const unsigned char*>(bytes.data()),
                    static_cast<int>(bytes.size()));
    return out;
}

// The digest has 512 bits, hence the 64 bytes set aside for it.
std::string blake2b512(std::string_view bytes) {
    std::string digest(64, '\0');
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), reinterpret_cast<unsigned char*>(digest.data()), &size,
               EVP_blake2b512(), nullptr);
    return digest;
}

// An Ed25519 key pair writing minisign texts.
class SigningKey {
  public:
    // The key id is eight bytes, as minisign has it. It is joined in front of the key and the
    // signature without a separator, so another length would shift everything behind it.
    explicit SigningKey(std::string key_id) : key_id_(std::move(key_id)) {
        key_.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    }

    // The second line holds the algorithm mark, the key id and the 32 raw bytes of the key, all in
    // one base64 text.
    std::string public_key_text() const {
        std::string raw(32, '\0');
        size_t size = raw.size();
        EVP_PKEY_get_raw_public_key(key_.get(), reinterpret_cast<unsigned char*>(raw.data()),
                                    &size);
        return "untrusted comment: minisign public key\n" + base64("Ed" + key_id_ + raw) + "\n";
    }

    // Gives the four lines of a minisign signature. With prehashed set, the mark is ED and the
    // BLAKE2b digest is signed, otherwise it is Ed and the package itself is. The second signature
    // covers the first one together with the trusted comment, so the version named in that comment
    // cannot be changed without the key.
    std::string sign(std::string_view package, const std::string& trusted_comment,
                     bool prehashed = true) const {
        auto signature = raw_sign(prehashed ? blake2b512(package) : std::string(package));
        auto global = raw_sign(signature + trusted_comment);
        return "untrusted comment: signature from minisign secret key\n" +
               base64((prehashed ? "ED" : "Ed") + key_id_ + signature) +
               "\ntrusted comment: " + trusted_comment + "\n" + base64(global) + "\n";
    }

  private:
    std::string raw_sign(std::string_view message) const {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(),
                                                                    EVP_MD_CTX_free);
        // No digest is named because Ed25519 does its own hashing. For the same reason the message
        // is signed in one call and not fed in pieces.
        EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get());
        std::string signature(64, '\0');
        size_t size = signature.size();
        EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size());
        return signature;
    }

    std::string key_id_;
    // The deleter is set here with a null key, and the constructor puts the generated key in. A
    // SigningKey can therefore be moved but not copied.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_{nullptr, EVP_PKEY_free};
};

struct Release {
    std::string manifest;
    std::string package;  // the bytes served
    // When set, the manifest's answer is this piece again and again, without
    // end (the server gives up after 1 GiB or when the client hangs up).
    std::string endless_piece = {};
};

// Counted over all the endless answers of one server, since sent_ is not set back between them.
constexpr std::uint64_t kEndlessGivesUpAt = std::uint64_t{1} << 30;

// Answers the updater's two requests, manifest and package, from the Release last handed to
// serve(). The handlers run on the server's threads and share release_ and queries_ with the test
// without a lock, so call serve() and queries() while no request is under way.
class ReleaseServer {
  public:
    ReleaseServer() {
        server_.Get("/update/manifest.json",
                    [this](const httplib::Request& request, httplib::Response& response) {
                        queries_.push_back(request.params);
                        if (release_.endless_piece.empty()) {
                            response.set_content(release_.manifest, "application/json");
                            return;
                        }
                        // The server calls this provider again and again until it reports that it
                        // is done or returns false.
                        response.set_chunked_content_provider(
                            "application/json", [this](std::size_t, httplib::DataSink& sink) {
                                if (sent_ >= kEndlessGivesUpAt) {
                                    sink.done();
                                    return true;
                                }
                                const std::string& piece = release_.endless_piece;
                                // The write fails once the client has closed the connection.
                                // Returning false then ends the answer.
                                if (!sink.write(piece.data(), piece.size())) return false;
                                sent_ += piece.size();
                                return true;
                            });
                    });
        server_.Get("/pkg", [this](const httplib::Request&, httplib::Response& response) {
            response.set_content(release_.package, "application/octet-stream");
        });
        // Binding comes before the thread starts, so base() can name the port as soon as the
        // constructor is through. The system picks a free port, which lets several test runs go on
        // side by side.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // The first request must find the server listening, so the constructor waits for it, for a
        // minute at most.
        if (!test::eventually([&] { return server_.is_running(); }, std::chrono::minutes(1)))
            throw std::runtime_error("release server did not start listening");
    }
    // listen_after_bind returns when the server is stopped, so joining the thread first would wait
    // without end.
    ~ReleaseServer() {
        server_.stop();
        thread_.join();
    }

    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    void serve(Release release) { release_ = std::move(release); }
    const std::vector<httplib::Params>& queries() const { return queries_; }
    // Counts the bytes of endless answers alone. The test compares them with 64 MiB although the
    // client stops at 64 KiB, because the server can hand many more bytes to the connection before
    // it notices the hang-up.
    std::uint64_t manifest_bytes_sent() const { return sent_; }

  private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    Release release_;
    std::vector<httplib::Params> queries_;
    std::atomic<std::uint64_t> sent_{0};
};

// Notes which program would be started again and starts nothing.
class RecordingRestarter final : public Restarter {
  public:
    Status restart(const std::filesystem::path& program) override {
        restarted.push_back(program);
        return {};
    }
    std::vector<std::filesystem::path> restarted;
};

// A file that cannot be opened reads as an empty string, which differs from both kOld and kNew.
std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

const std::string kOld = "#!/bin/sh\necho old\n";
// The length serves several cases: it lies above the cap of 100,000 bytes and above the 4,096
// bytes of free space, and half of it is a clear truncation.
const std::string kNew(300'000, 'n');

class UpdaterTest : public ::testing::Test {
  protected:
    // The program is the one file in the folder, so the tests can count entries to see whether a
    // download left something behind. It starts out executable, and the install test checks that
    // its replacement is too.
    void SetUp() override {
        program_ = dir_.path() / "quillstone";
        std::ofstream(program_, std::ios::binary) << kOld;
        std::filesystem::permissions(program_, std::filesystem::perms::owner_all);
    }

    // The endpoint ends in a slash and the updater adds update/manifest.json itself. Each call
    // gives a new updater without an offer, while all of them report to the same restarter_.
    Updater updater(hub::DownloadBudget space = {.max_bytes = 1u << 30}) {
        return Updater({.endpoint = server_.base() + "/",
                        .public_key = key_.public_key_text(),
                        .channel = "beta",
                        .current_version = "1.0.0",
                        .program = program_,
                        .space = space},
                       restarter_);
    }

    // Without a size the field is left out altogether and not written as null. The signature has
    // line breaks, which the JSON writer escapes.
    std::string manifest(const std::string& version, const std::string& signature,
                         std::optional<std::uint64_t> size = kNew.size()) {
        nlohmann::json json{{"version", version},
                            {"notes", "Faster search"},
                            {"url", server_.base() + "/pkg"},
                            {"signature", signature}};
        if (size) json["size"] = *size;
        return json.dump();
    }

    test::TempDir dir_;
    std::filesystem::path program_;
    ReleaseServer server_;
    SigningKey key_{"KEYID001"};
    RecordingRestarter restarter_;
};

TEST_F(UpdaterTest, InstallsASignedNewerReleaseWithProgressAndRestarts) {
    // The trusted comment names the same version as the manifest, which the install demands.
    server_.serve({manifest("1.2.0", key_.sign(kNew, "timestamp:1 version:1.2.0")), kNew});
    // check() and install() have to go to the same updater, since install() takes no offer and
    // works from the one that check() found.
    auto service = updater();
    auto offer = service.check();
    ASSERT_TRUE(offer) << offer.error().message();
    ASSERT_TRUE(offer->has_value());
    EXPECT_EQ((*offer)->version, "1.2.0");
    EXPECT_EQ((*offer)->body, "Faster search");
    ASSERT_EQ(server_.queries().size(), 1u);
    // The query tells the server the channel, the platform and the version that is running now.
    EXPECT_EQ(
        server_.queries()[0],
        (httplib::Params{{"channel", "beta"}, {"platform", "linux-x86_64"}, {"version", "1.0.0"}}));

    std::optional<std::uint64_t> announced;
    std::uint64_t received = 0;
    int finished = 0;
    // The chunk lengths are added up, so a chunk reported twice or left out would show in the
    // total of 300,000.
    auto installed = service.install([&](const DownloadEvent& event) {
        if (event.kind == DownloadEvent::Kind::started) announced = event.content_length;
        if (event.kind == DownloadEvent::Kind::progress) received += event.chunk_length;
        if (event.kind == DownloadEvent::Kind::finished) ++finished;
    });
    ASSERT_TRUE(installed) << installed.error().message();
    EXPECT_EQ(announced, kNew.size());
    EXPECT_EQ(received, kNew.size());
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(read(program_), kNew);
    // The new file has to be executable like the old one, or the restart could not run it.
    EXPECT_NE(std::filesystem::status(program_).permissions() & std::filesystem::perms::owner_exec,
              std::filesystem::perms::none);
    ASSERT_TRUE(service.restart());
    EXPECT_EQ(restarter_.restarted, std::vector{program_});
}

TEST_F(UpdaterTest, OffersNothingForTheSameOrAnOlderVersion) {
    // The running version is 1.0.0. The third candidate shares its numbers, but a pre-release
    // comes before its release and so counts as older.
    for (const char* version : {"1.0.0", "0.9.9", "1.0.0-beta.2"}) {
        server_.serve({manifest(version, key_.sign(kNew, "version:x")), kNew});
        auto service = updater();
        auto offer = service.check();
        ASSERT_TRUE(offer) << offer.error().message();
        EXPECT_FALSE(offer->has_value()) << version;
        // Having nothing to offer is a successful check, but an install after it has nothing to
        // work on and fails.
        EXPECT_FALSE(service.install([](const DownloadEvent&) {}));
    }
}

TEST_F(UpdaterTest, RefusesBadPackagesAndLeavesTheProgramAlone) {
    // The two foreign keys fail at different steps. other is turned away by its key id, while the
    // one with the matching id gets past that comparison and fails on the signature itself.
    SigningKey other{"KEYID002"};
    SigningKey same_id_other_key{"KEYID001"};
    auto tampered = kNew;
    // One byte changes and the length stays, so the size in the manifest still fits and the
    // signature has to catch it.
    tampered[1000] = 'x';
    struct Case {
        // name labels the failing row, and error is a part of the message expected, so a refusal
        // for some other reason fails the test.
        const char* name;
        Release release;
        const char* error;
    };
    // A good signature is not enough. In the row signed for another version the package and key
    // are right, but the signed comment names 1.1.0, so an older package cannot be passed off as
    // 1.2.0.
    const std::string good = "version:1.2.0";
    std::vector<Case> cases{
        {"tampered bytes",
         {manifest("1.2.0", key_.sign(kNew, good)), tampered},
         "signature does not match"},
        {"another key id", {manifest("1.2.0", other.sign(kNew, good)), kNew}, "another key"},
        {"another key, same id",
         {manifest("1.2.0", same_id_other_key.sign(kNew, good, false)), kNew},
         "signature does not match"},
        {"truncated download",
         {manifest("1.2.0", key_.sign(kNew, good)), kNew.substr(0, kNew.size() / 2)},
         "truncated"},
        {"signed for another version",
         {manifest("1.2.0", key_.sign(kNew, "version:1.1.0")), kNew},
         "not version 1.2.0"},
        {"malformed signature", {manifest("1.2.0", "not a signature"), kNew}, "malformed"},
    };
    for (const auto& [name, release, error] : cases) {
        server_.serve(release);
        auto service = updater();
        // The check succeeds even with the malformed signature, because the signature is first
        // examined at install.
        ASSERT_TRUE(service.check()) << name;
        auto installed = service.install([](const DownloadEvent&) {});
        ASSERT_FALSE(installed) << name;
        EXPECT_NE(installed.error().message().find(error), std::string::npos)
            << name << ": " << installed.error().message();
        EXPECT_EQ(read(program_), kOld) << name;
        // One entry means that the program alone is left and the partial download has been
        // removed.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 1) << name;
    }
}

// With or without a size in the manifest, a package past the cap or the
// disk's room is stopped, and nothing of it stays.
TEST_F(UpdaterTest, APackageLargerThanItMayBeOrTheDiskHoldsIsRefused) {
    const std::string signature = key_.sign(kNew, "version:1.2.0");
    const auto free_space = [](std::uint64_t bytes) {
        return [bytes](const std::filesystem::path&) { return Result<std::uint64_t>(bytes); };
    };
    struct Case {
        const char* name;
        std::optional<std::uint64_t> size;
        hub::DownloadBudget space;
        const char* error;
    };
    // Each row trips one limit. Without a size, 300,000 bytes run into the cap of 100,000. The
    // announced terabyte, 1 shifted left by 40, is 1099511627776 and exceeds the cap of
    // 1073741824. In the last row the cap is ample, but 4,096 free bytes are too few.
    const Case cases[] = {
        {"no size, past the cap",
         std::nullopt,
         {.max_bytes = 100'000},
         "the update package is larger than the 100000 bytes it may have"},
        {"a terabyte announced",
         std::uint64_t{1} << 40,
         {.max_bytes = 1u << 30},
         "the update package announces 1099511627776 bytes, more than the 1073741824"},
        {"no room",
         kNew.size(),
         {.max_bytes = 1u << 30, .free_space = free_space(4096)},
         "not enough free disk space for the update package"},
    };
    for (const Case& c : cases) {
        server_.serve({manifest("1.2.0", signature, c.size), kNew});
        auto service = updater(c.space);
        ASSERT_TRUE(service.check()) << c.name;
        auto installed = service.install([](const DownloadEvent&) {});
        ASSERT_FALSE(installed) << c.name;
        EXPECT_NE(installed.error().message().find(c.error), std::string::npos)
            << c.name << ": " << installed.error().message();
        EXPECT_EQ(read(program_), kOld) << c.name;
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 1) << c.name;
    }
}

TEST_F(UpdaterTest, AManifestThatIsNoReleaseFailsTheCheck) {
    // The first text is no JSON, the second is an object without address and signature, and the
    // third is JSON but not an object.
    for (const char* text : {"<html>", "{\"version\":\"2.0.0\"}", "[]"}) {
        server_.serve({text, ""});
        auto offer = updater().check();
        ASSERT_FALSE(offer) << text;
        EXPECT_NE(offer.error().message().find("update check failed"), std::string::npos);
    }
}

// The manifest is unsigned and fetched daily: an answer that never ends, or
// one nested without end, is cut off at 64 KiB as it arrives, and a short one
// still has to pass the strict reader.
TEST_F(UpdaterTest, AnOversizedOrHostileManifestIsCutOffAndRefused) {
    const std::string release = manifest("1.2.0", key_.sign(kNew, "timestamp:1 version:1.2.0"));
    // Blanks after the JSON are allowed, so padding changes the length and nothing else. The text
    // ends up at exactly 65536 bytes, the largest size accepted, and one more blank is refused.
    // The release must be shorter than that, or the subtraction would wrap around.
    const std::string padded = release + std::string((64 << 10) - release.size(), ' ');
    const struct {
        std::string name;
        Release served;
        std::string error;  // none: the offer is made
    } cases[] = {
        {"endless brackets", {"", "", std::string(4096, '[')}, "manifest is larger than 64 KiB"},
        {"endless blanks", {"", "", std::string(4096, ' ')}, "manifest is larger than 64 KiB"},
        {"a byte over", {padded + " ", ""}, "manifest is larger than 64 KiB"},
        {"deep nesting",
         {std::string(200, '[') + std::string(200, ']'), ""},
         "nesting deeper than 128 levels"},
        {"a repeated key", {R"({"version":"1.2.0","version":"9.0.0"})", ""}, "duplicate field"},
        {"exactly 64 KiB", {padded, ""}, ""},
    };
    // The nested and repeated-key rows are far below 64 KiB, so they pass the size limit and are
    // refused by the reader. A repeated key is an error because the two versions, 1.2.0 and 9.0.0,
    // would leave open which one counts.
    for (const auto& c : cases) {
        server_.serve(c.served);
        auto offer = updater().check();
        // An empty error marks the row that has to succeed. It shows that the limit itself is
        // still allowed.
        if (c.error.empty()) {
            ASSERT_TRUE(offer) << c.name << ": " << offer.error().message();
            EXPECT_TRUE(offer->has_value()) << c.name;
            continue;
        }
        ASSERT_FALSE(offer) << c.name;
        EXPECT_THAT(offer.error().message(), testing::HasSubstr(c.error)) << c.name;
    }
    // The client hung up long before the server would have given up.
    EXPECT_LT(server_.manifest_bytes_sent(), std::uint64_t{64} << 20);
}

// Parts compare as numbers, so 1.10.0 is above 1.9.2, although as text 10 would sort before 9. A
// missing part counts as zero, which makes 1.2 equal to 1.2.0.
TEST(UpdaterVersions, ComparesNumericallyWithPreReleasesFirst) {
    struct Case {
        const char* a;
        const char* b;
        int order;
    } cases[] = {{"1.10.0", "1.9.2", 1},
                 {"1.2", "1.2.0", 0},
                 {"2.0.0-beta.1", "2.0.0", -1},
                 {"0.9.9", "1.0.0", -1}};
    for (const auto& c : cases) EXPECT_EQ(compare_versions(c.a, c.b), c.order) << c.a << " " << c.b;
}

}  // namespace
}  // namespace app_lib::shell
