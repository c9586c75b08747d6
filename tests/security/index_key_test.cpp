// The index key: hex forms, the machine identity, the credential-store step,
// every fallback of the derivation and the once-filled cache.
#include <atomic>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/machine_identity.h"
#include "security/digest.h"
#include "security/hex.h"
#include "security/index_key.h"
#include "support/fake_credential_store.h"
#include "support/temp_dir.h"

namespace app_lib::security {
namespace {

using test::FakeCredentialStore;

const std::pair<std::string, std::string> kEntry = {"Quillstone", "index_encryption_key"};
constexpr std::string_view kIdentity = "3d1219c7c4c5404aaa1f6d2a48adfda4|alice";

MachineIdentitySource identity_of(std::string text) {
    return [text] { return Result<std::string>(text); };
}

MachineIdentitySource failing_identity(std::string error) {
    return [error] { return Result<std::string>(fail(error)); };
}

std::string upper(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

TEST(Hex, WritesLowerCaseAndReadsEitherCase) {
    std::vector<std::uint8_t> bytes = {0x00, 0x9f, 0xa0, 0xff};
    EXPECT_EQ(to_hex(bytes), "009fa0ff");
    EXPECT_EQ(decode_hex("009FA0ff").value(), bytes);
    EXPECT_EQ(decode_hex("abc").error().message(), "Odd number of digits");
    EXPECT_EQ(decode_hex("0g").error().message(), "Invalid character 'g' at position 1");
}

TEST(Sha256Key, IsTheDigestOfTheText) {
    EXPECT_EQ(to_hex(sha256_key("abc").value()),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// Published vectors, fed in pieces and again after a restart.
TEST(Digest, ComputesSha1AndSha256Incrementally) {
    struct Case {
        DigestAlgorithm algorithm;
        std::string hex;
    } cases[] = {
        {DigestAlgorithm::sha1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {DigestAlgorithm::sha256,
         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    };
    for (const auto& c : cases) {
        auto digest = Digest::start(c.algorithm);
        ASSERT_TRUE(digest);
        ASSERT_TRUE(digest->update("ignored"));
        ASSERT_TRUE(digest->restart());
        ASSERT_TRUE(digest->update("a"));
        ASSERT_TRUE(digest->update(""));
        ASSERT_TRUE(digest->update("bc"));
        EXPECT_EQ(digest->hex_digest().value(), c.hex);
    }
}

TEST(MachineFingerprint, JoinsTheMachineIdAndTheUser) {
    test::TempDir dir;
    auto first = dir.path() / "machine-id";
    auto second = dir.path() / "dbus-machine-id";
    std::ofstream(second) << "feedface\n";
    std::vector<std::filesystem::path> files = {first, second};

    // The first file is missing: the second one serves, without its newline.
    EXPECT_EQ(platform::machine_fingerprint_from(files, "alice").value(), "feedface|alice");
    std::ofstream(first) << "cafe0001\n";
    EXPECT_EQ(platform::machine_fingerprint_from(files, "alice").value(), "cafe0001|alice");
    EXPECT_EQ(platform::machine_fingerprint_from(files, nullptr).value(), "cafe0001|nouser");
    EXPECT_EQ(platform::machine_fingerprint_from(files, "bad\xff").value(), "cafe0001|nouser");
    // Read unchanged apart from the final newline.
    std::ofstream(first) << " id with spaces \n\n";
    EXPECT_EQ(platform::machine_fingerprint_from(files, "a").value(), " id with spaces \n|a");

    std::ofstream(first).close();
    std::filesystem::remove(second);
    auto failed = platform::machine_fingerprint_from(files, "alice");
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().message().starts_with("machine id read failed: "))
        << failed.error().message();
}

TEST(CredentialStoreIndexKey, FirstRunStoresTheDerivedKeyAndLaterRunsReadIt) {
    FakeCredentialStore store;
    auto key = credential_store_index_key(store, identity_of(std::string(kIdentity)));
    ASSERT_TRUE(key);
    EXPECT_EQ(*key, sha256_key(kIdentity).value());
    EXPECT_EQ(store.secrets.at(kEntry), to_hex(*key));
    EXPECT_EQ(store.secrets.at(kEntry).size(), 64u);

    // A later process reads the entry, even when the identity would now differ.
    auto again = credential_store_index_key(store, identity_of("other|bob"));
    EXPECT_EQ(again.value(), *key);
    EXPECT_EQ(store.writes, 1);

    store.secrets[kEntry] = upper(to_hex(*key));
    EXPECT_EQ(credential_store_index_key(store, identity_of("x")).value(), *key);
}

TEST(CredentialStoreIndexKey, ReportsEachFailure) {
    struct Case {
        std::string name;
        std::function<void(FakeCredentialStore&)> arrange;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"short secret", [](auto& s) { s.secrets[kEntry] = std::string(62, 'a'); },
         "stored key has wrong length: 31 (expected 32)"},
        {"long secret", [](auto& s) { s.secrets[kEntry] = std::string(66, 'a'); },
         "stored key has wrong length: 33 (expected 32)"},
        {"odd secret", [](auto& s) { s.secrets[kEntry] = std::string(63, 'a'); },
         "stored key hex decode failed: Odd number of digits"},
        {"not hex", [](auto& s) { s.secrets[kEntry] = "zz" + std::string(62, 'a'); },
         "stored key hex decode failed: Invalid character 'z' at position 0"},
        {"no entry handle", [](auto& s) { s.open_error = "no backend"; },
         "keyring entry init failed: no backend"},
    };
    for (const auto& c : cases) {
        FakeCredentialStore store;
        c.arrange(store);
        auto key = credential_store_index_key(store, identity_of(std::string(kIdentity)));
        ASSERT_FALSE(key) << c.name;
        EXPECT_EQ(key.error().message(), c.error) << c.name;
        EXPECT_EQ(store.writes, 0) << c.name;
    }
}

// How derive_index_key ends for each state of the store and the identity.
TEST(DeriveIndexKey, FallsBackStepByStep) {
    const IndexKey derived = sha256_key(kIdentity).value();
    const IndexKey constant = sha256_key(kDefaultKeyFallback).value();
    struct Case {
        std::string name;
        std::function<void(FakeCredentialStore&)> arrange;
        bool identity_readable;
        IndexKey expected;
        std::vector<std::string> logs;  // in order
        bool stored;                    // the entry holds the key afterwards
    };
    const std::vector<Case> cases = {
        {"working store", [](auto&) {}, true, derived, {}, true},
        {"store unavailable",
         [](auto& s) { s.read_error = "no session bus"; },
         true,
         derived,
         {"warning",
          "keyring access failed (no session bus); falling back to derived key without cache"},
         false},
        {"write refused",
         [](auto& s) { s.write_error = "locked"; },
         true,
         derived,
         {"warning", "keyring store failed (locked); will re-derive on next launch"},
         false},
        {"bad stored secret",
         [](auto& s) { s.secrets[kEntry] = std::string(62, 'a'); },
         true,
         derived,
         {"error",
          "encryption key init via keyring failed (stored key has wrong length: 31 "
          "(expected 32)); falling back to fingerprint-derived key"},
         false},
        {"no identity, no entry",
         [](auto&) {},
         false,
         constant,
         {"error",
          "encryption key init via keyring failed (machine id read failed: gone); "
          "falling back to fingerprint-derived key",
          "error",
          "machine fingerprint lookup ALSO failed (machine id read failed: gone); using "
          "constant fallback — index will be readable on this user account only and "
          "won't be portable"},
         false},
    };
    for (const auto& c : cases) {
        FakeCredentialStore store;
        c.arrange(store);
        auto identity = c.identity_readable ? identity_of(std::string(kIdentity))
                                            : failing_identity("machine id read failed: gone");
        testing::internal::CaptureStdout();
        auto derived_key = derive_index_key(store, identity, kDefaultKeyFallback);
        std::string log = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(derived_key) << c.name;
        const IndexKey key = *derived_key;
        EXPECT_EQ(key, c.expected) << c.name;
        std::size_t at = 0;
        for (std::size_t i = 0; i + 1 < c.logs.size(); i += 2) {
            std::string line = c.logs[i] + " app_lib::security: " + c.logs[i + 1];
            auto found = log.find(line, at);
            ASSERT_NE(found, std::string::npos)
                << c.name << "\nwanted: " << line << "\nlog: " << log;
            at = found + line.size();
        }
        if (c.logs.empty()) {
            EXPECT_EQ(log, "") << c.name;
        }
        EXPECT_EQ(store.secrets.contains(kEntry) && store.secrets.at(kEntry) == to_hex(key),
                  c.stored)
            << c.name;
        // The key itself never reaches the log.
        EXPECT_EQ(log.find(to_hex(key)), std::string::npos) << c.name;
    }
}

TEST(KeyFallbackText, ComesFromTheEnvironmentWithAFixedDefault) {
    EXPECT_EQ(kDefaultKeyFallback.size(), 29u);
    unsetenv(kKeyFallbackEnvVar);
    EXPECT_EQ(key_fallback_text(), kDefaultKeyFallback);
    setenv(kKeyFallbackEnvVar, "", 1);
    EXPECT_EQ(key_fallback_text(), kDefaultKeyFallback);
    setenv(kKeyFallbackEnvVar, "site-specific-fallback-text", 1);
    EXPECT_EQ(key_fallback_text(), "site-specific-fallback-text");
    unsetenv(kKeyFallbackEnvVar);
}

TEST(IndexKeyCache, DerivesOnceForAllThreads) {
    IndexKeyCache cache;
    std::atomic<int> derivations = 0;
    auto derive = [&] {
        ++derivations;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return sha256_key("once");
    };
    std::vector<Result<IndexKey>> seen(8);
    {
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < seen.size(); ++i) {
            threads.emplace_back([&, i] { seen[i] = cache.get(derive); });
        }
    }
    EXPECT_EQ(derivations.load(), 1);
    for (const auto& key : seen) EXPECT_EQ(key, sha256_key("once"));
    EXPECT_EQ(cache.get([] { return sha256_key("other"); }), sha256_key("once"));
}

}  // namespace
}  // namespace app_lib::security
