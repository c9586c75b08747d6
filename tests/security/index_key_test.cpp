// The index keys: hex forms, the machine identity, the random stored key and
// every fallback of the derivation with the earlier keys it yields, and the
// once-filled cache.
#include <atomic>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/machine_identity.h"
#include "security/digest.h"
#include "security/hex.h"
#include "security/index_key.h"
#include "support/fake_credential_store.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace app_lib::security {
namespace {

using test::FakeCredentialStore;

// The pair under which the fake store files its secrets. The cases seed the entry and read it back
// with this same pair.
const std::pair<std::string, std::string> kEntry = {"Quillstone", "index_encryption_key"};
// Has the layout the MachineFingerprint tests expect: machine id, a bar, then the account. The
// legacy text below differs only after the bar, so the two hash to different keys for the same
// machine.
constexpr std::string_view kIdentity = "3d1219c7c4c5404aaa1f6d2a48adfda4|alice";
constexpr std::string_view kLegacyIdentity = "3d1219c7c4c5404aaa1f6d2a48adfda4|alice-from-env";
// Holds the bytes 0xa0, 0xa1, 0xa2 and so on, one per position. A fixed value stands in for the
// random draw so that a case can name the exact key it expects.
const IndexKey kRandom = [] {
    IndexKey key;
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(0xa0 + i);
    return key;
}();

// The lambda keeps its own copy of the text, so the source can be called long after the argument
// is gone, and each call gives the same identity.
MachineIdentitySource identity_of(std::string text) {
    return [text] { return Result<std::string>(text); };
}

MachineIdentitySource failing_identity(std::string error) {
    return [error] { return Result<std::string>(fail(error)); };
}

// The cast to unsigned char is needed because toupper is undefined for negative values other than
// EOF, which a signed char can hold.
std::string upper(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

TEST(Hex, WritesLowerCaseAndReadsEitherCase) {
    // Zero needs its leading digit kept, 0x9f and 0xa0 sit on both sides of the step from digits
    // to letters, and 0xff is the largest byte.
    std::vector<std::uint8_t> bytes = {0x00, 0x9f, 0xa0, 0xff};
    EXPECT_EQ(to_hex(bytes), "009fa0ff");
    EXPECT_EQ(decode_hex("009FA0ff").value(), bytes);
    // Three digits cannot form whole bytes, so the length is reported although each character is
    // valid.
    EXPECT_EQ(decode_hex("abc").error().message(), "Odd number of digits");
    // Positions count from zero: the g is the second character and is reported at 1.
    EXPECT_EQ(decode_hex("0g").error().message(), "Invalid character 'g' at position 1");
}

TEST(Sha256Key, IsTheDigestOfTheText) {
    // The text is hashed as it stands, without a terminator or a length, which is why the
    // well-known digest of "abc" comes out.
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
        // These bytes must leave no trace. If the restart below kept them, the result would be the
        // digest of "ignoredabc".
        ASSERT_TRUE(digest->update("ignored"));
        ASSERT_TRUE(digest->restart());
        ASSERT_TRUE(digest->update("a"));
        // An empty piece between two others must leave the running state alone, so "a", "" and
        // "bc" give the same digest as "abc" in one go.
        ASSERT_TRUE(digest->update(""));
        ASSERT_TRUE(digest->update("bc"));
        EXPECT_EQ(digest->hex_digest().value(), c.hex);
    }
}

TEST(MachineFingerprint, JoinsTheMachineIdAndTheUser) {
    test::TempDir dir;
    // Only the path is made here. The file itself is missing until later, so that the first lookup
    // has to move on to the second path.
    auto first = dir.path() / "machine-id";
    auto second = dir.path() / "dbus-machine-id";
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the lookup reads it.
    std::ofstream(second) << "feedface\n";
    std::vector<std::filesystem::path> files = {first, second};

    // The first file is missing: the second one serves, without its newline.
    EXPECT_EQ(platform::machine_fingerprint_from(files, "alice").value(), "feedface|alice");
    // Both files exist from here on, and the order of the list decides: the first one wins over
    // "feedface".
    std::ofstream(first) << "cafe0001\n";
    EXPECT_EQ(platform::machine_fingerprint_from(files, "alice").value(), "cafe0001|alice");
    // A null user is allowed and replaced by a fixed word, so the fingerprint still has both of
    // its parts.
    EXPECT_EQ(platform::machine_fingerprint_from(files, nullptr).value(), "cafe0001|nouser");
    // The byte 0xff never occurs in UTF-8. Such a name is replaced as a whole, not shortened to
    // "bad".
    EXPECT_EQ(platform::machine_fingerprint_from(files, "bad\xff").value(), "cafe0001|nouser");
    // Read unchanged apart from the final newline.
    std::ofstream(first) << " id with spaces \n\n";
    // Two newlines went in and one comes out, and the spaces at both ends stay. Trimming more
    // would change the text, and with it the key derived from it.
    EXPECT_EQ(platform::machine_fingerprint_from(files, "a").value(), " id with spaces \n|a");

    // Opening for output truncates, so the first file still exists but is empty. With the second
    // one removed, the lookup must fail; a result of "|alice" would be the same on each machine in
    // that state.
    std::ofstream(first).close();
    std::filesystem::remove(second);
    auto failed = platform::machine_fingerprint_from(files, "alice");
    // Checked with ASSERT because the next line reads the error, which is there only after a
    // failure.
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().message().starts_with("machine id read failed: "))
        << failed.error().message();
}

// The sources of a healthy machine. Each case changes its own copy, so a source replaced for one
// case does not reach the next.
const KeySources kSources{
    .fingerprint = identity_of(std::string(kIdentity)),
    .legacy_fingerprint = identity_of(std::string(kLegacyIdentity)),
    .random_key = [] { return Result<IndexKey>(kRandom); },
    .fallback_text = std::string(kDefaultKeyFallback),
};

// Builds the expected keys with sha256_key, whose output the Sha256Key test pins to a known
// digest.
IndexKey key_of(std::string_view text) {
    return sha256_key(text).value();
}

// What derive_index_keys gives for each state of the store and the machine.
TEST(DeriveIndexKeys, UsesARandomStoredKeyAndTheDerivedKeyOnlyWithoutAStore) {
    // The three keys that can be computed without the store. They appear as the current key or
    // among the earlier ones, depending on what the case lets succeed.
    const IndexKey derived = key_of(kIdentity);
    const IndexKey legacy = key_of(kLegacyIdentity);
    const IndexKey constant = key_of(kDefaultKeyFallback);
    // Differs from kRandom, so a case can tell a key read from the store from a newly made one.
    // Its hex form contains the letter a, which gives the upper-case entry something to change.
    IndexKey elsewhere;
    elsewhere.fill(0x5a);
    struct Case {
        std::string name;
        // Runs on the store and the sources of a single case, before the derivation, and sets up
        // the state that the name describes.
        std::function<void(FakeCredentialStore&, KeySources&)> arrange;
        // With read_only the store must stay as it was, even when the entry is missing or holds a
        // derived key.
        KeyCreation creation;
        IndexKey current;
        // Compared as a vector, so the order counts. The current key is not repeated: when legacy
        // is current, the list is derived, then constant.
        std::vector<IndexKey> earlier;
        // Searched as a substring, so a case may give just the telling part of a line.
        std::string log;                 // a line the log holds, empty for none at all
        // Without a value, the whole store must equal its state before the derivation. That does
        // not mean an empty store: a case may have put an unusable key there.
        std::optional<IndexKey> stored;  // what the entry holds afterwards
    };
    // When a random key replaces a cached derived one, the replaced key moves to the front of the
    // earlier list: legacy, derived, constant. The two unusable entries fail for different
    // reasons: 62 digits decode to 31 bytes, one short, while "zz" plus 62 digits has the right
    // length of 64 and fails at its first character.
    const std::vector<Case> cases = {
        {"new install",
         [](auto&, auto&) {},
         KeyCreation::create_when_missing,
         kRandom,
         {derived, legacy, constant},
         "",
         kRandom},
        {"a random key stored earlier",
         [&](auto& store, auto&) { store.secrets[kEntry] = to_hex(elsewhere); },
         KeyCreation::create_when_missing,
         elsewhere,
         {derived, legacy, constant},
         "",
         elsewhere},
        {"stored in upper case",
         [&](auto& store, auto&) { store.secrets[kEntry] = upper(to_hex(elsewhere)); },
         KeyCreation::read_only,
         elsewhere,
         {derived, legacy, constant},
         "",
         std::nullopt},
        {"the derived key that earlier versions cached",
         [&](auto& store, auto&) { store.secrets[kEntry] = to_hex(legacy); },
         KeyCreation::create_when_missing,
         kRandom,
         {legacy, derived, constant},
         "info app_lib::security: The index key was derived from machine data; a random key "
         "replaces it",
         kRandom},
        {"a console program before the desktop program made the key",
         [](auto&, auto&) {},
         KeyCreation::read_only,
         derived,
         {legacy, constant},
         "",
         std::nullopt},
        {"a console program with the cached derived key",
         [&](auto& store, auto&) { store.secrets[kEntry] = to_hex(legacy); },
         KeyCreation::read_only,
         legacy,
         {derived, constant},
         "",
         legacy},
        {"no credential store",
         [](auto& store, auto&) { store.open_error = "no backend"; },
         KeyCreation::create_when_missing,
         derived,
         {legacy, constant},
         "warning app_lib::security: no credential store (no backend); the index key is derived "
         "from the machine id and the account name, which other accounts on this machine can "
         "read",
         std::nullopt},
        {"store unavailable",
         [](auto& store, auto&) { store.read_error = "no session bus"; },
         KeyCreation::create_when_missing,
         derived,
         {legacy, constant},
         "warning app_lib::security: the credential store cannot be used (no session bus); the "
         "index key is derived",
         std::nullopt},
        {"write refused",
         [](auto& store, auto&) { store.write_error = "locked"; },
         KeyCreation::create_when_missing,
         derived,
         {legacy, constant},
         "warning app_lib::security: keyring store failed (locked); the index key is derived",
         std::nullopt},
        {"write refused over the cached derived key",
         [&](auto& store, auto&) {
             // The entry can be read but not replaced. The legacy key must then stay current,
             // unlike in the case above, where nothing was stored and the derived key is used.
             store.secrets[kEntry] = to_hex(legacy);
             // Affects writing only, so the derivation still sees the legacy key before its
             // attempt to replace it fails.
             store.write_error = "locked";
         },
         KeyCreation::create_when_missing,
         legacy,
         {derived, constant},
         "warning app_lib::security: keyring store failed (locked); the index stays under its "
         "derived key for now",
         legacy},
        {"a store that keeps nothing",
         [](auto& store, auto&) { store.drops_writes = true; },
         KeyCreation::create_when_missing,
         derived,
         {legacy, constant},
         "keyring store failed (the store did not keep the key)",
         std::nullopt},
        {"a stored key of the wrong length",
         [](auto& store, auto&) { store.secrets[kEntry] = std::string(62, 'a'); },
         KeyCreation::create_when_missing,
         derived,
         {legacy, constant},
         "the stored index key is unusable (stored key has wrong length: 31 (expected 32))",
         std::nullopt},
        {"a stored key that is not hex",
         [](auto& store, auto&) { store.secrets[kEntry] = "zz" + std::string(62, 'a'); },
         KeyCreation::create_when_missing,
         derived,
         {legacy, constant},
         "stored key hex decode failed: Invalid character 'z' at position 0",
         std::nullopt},
        {"no random source",
         [](auto&, auto& sources) {
             // The store works here, but there is no key to put in it. The derived key is used and
             // the entry stays missing.
             sources.random_key = [] { return Result<IndexKey>(fail("no entropy")); };
         },
         KeyCreation::create_when_missing,
         derived,
         {legacy, constant},
         "no random key (no entropy)",
         std::nullopt},
        {"neither a store nor a machine identity",
         [](auto& store, auto& sources) {
             // Three failures are combined, since a usable identity would still give a derived
             // key, as in the case without a store above.
             store.open_error = "no backend";
             sources.fingerprint = failing_identity("machine id read failed: gone");
             // With both identities gone, neither can add an earlier key, and the constant is
             // already current. That is why the expected list is empty.
             sources.legacy_fingerprint = failing_identity("machine id read failed: gone");
         },
         KeyCreation::create_when_missing,
         constant,
         {},
         "error app_lib::security: no credential store (no backend) and machine fingerprint "
         "lookup ALSO failed (machine id read failed: gone); using constant fallback",
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh store for each case, so that keys and injected errors do not carry over.
        FakeCredentialStore store;
        KeySources sources = kSources;
        c.arrange(store, sources);
        // Taken after arrange, so that the entries a case seeds belong to the state that must be
        // kept. This shows that the entry of 62 digits is left in place and not overwritten.
        const auto before = store.secrets;
        // The log goes to standard output. Capturing ends before the first assertion, because a
        // failed ASSERT leaves the function and would leave the capture running.
        testing::internal::CaptureStdout();
        auto keys = derive_index_keys(store, sources, c.creation);
        const std::string log = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(keys);
        EXPECT_EQ(keys->current, c.current);
        EXPECT_EQ(keys->earlier, c.earlier);
        // Silence is part of the contract: the ordinary paths must print nothing, so the whole
        // output is compared here and not searched.
        if (c.log.empty()) {
            EXPECT_EQ(log, "");
        } else {
            EXPECT_NE(log.find(c.log), std::string::npos) << log;
        }
        if (c.stored) {
            // Compared with the lower-case form that to_hex writes. Reading with at() does not
            // create a missing entry, as the index operator would.
            EXPECT_EQ(store.secrets.at(kEntry), to_hex(*c.stored));
        } else {
            EXPECT_EQ(store.secrets, before);
        }
        // No key may reach the log in its hex form, whichever path was taken. The earlier keys
        // count as well, because data may still be encrypted under them.
        for (const IndexKey& key : keys->earlier)
            EXPECT_EQ(log.find(to_hex(key)), std::string::npos);
        EXPECT_EQ(log.find(to_hex(keys->current)), std::string::npos);
    }
}

// A second process finds the key the first one stored.
TEST(DeriveIndexKeys, ALaterProcessReadsTheStoredKey) {
    FakeCredentialStore store;
    KeySources sources = kSources;
    // The real generator replaces the fixed key, so agreement between the runs below can only come
    // from the store.
    sources.random_key = random_index_key;
    const IndexKey first =
        derive_index_keys(store, sources, KeyCreation::create_when_missing)->current;
    // Were the derived key returned here, the later runs would agree as well, without anything
    // having been stored.
    EXPECT_NE(first, key_of(kIdentity));
    // Once the entry exists, both modes must find it; permission to create must not lead to a
    // second key.
    for (KeyCreation creation : {KeyCreation::create_when_missing, KeyCreation::read_only}) {
        EXPECT_EQ(derive_index_keys(store, sources, creation)->current, first);
    }
    // Only the first of the three derivations wrote. Writing the same key again would go unnoticed
    // in the comparisons above.
    EXPECT_EQ(store.writes, 1);
    // Two draws must differ. For 32 random bytes, equality by chance can be ruled out in practice.
    EXPECT_NE(random_index_key().value(), random_index_key().value());
}

// The derived key follows the account, not the environment: changing only USER
// keeps it, and the key earlier versions derived from USER stays among the
// earlier keys.
TEST(MachineFingerprint, FollowsTheAccountNotTheEnvironment) {
    const auto name = platform::account_name();
    // The name is dereferenced below, so the test stops here if the account cannot be looked up.
    ASSERT_TRUE(name);
    // Taken before USER is changed, as the value to compare with inside the block.
    const std::string before = platform::machine_fingerprint().value();
    EXPECT_TRUE(before.ends_with("|" + *name)) << before;
    {
        test::ScopedEnv user("USER", "someone-else");
        EXPECT_EQ(platform::machine_fingerprint().value(), before);
        // The legacy form does follow the variable. This shows that the override took effect, so
        // the unchanged fingerprint above means something.
        EXPECT_TRUE(platform::legacy_machine_fingerprint().value().ends_with("|someone-else"));
    }
}

TEST(KeyFallbackText, ComesFromTheEnvironmentWithAFixedDefault) {
    // The text is hashed into a key, so another default would give another constant key. The
    // length check catches an edit that adds or drops a character.
    EXPECT_EQ(kDefaultKeyFallback.size(), 29u);
    // Removes any value the test run inherited, which would otherwise hide the default.
    unsetenv(kKeyFallbackEnvVar);
    EXPECT_EQ(key_fallback_text(), kDefaultKeyFallback);
    // Set but empty counts as not set. The final argument makes setenv replace an existing value.
    setenv(kKeyFallbackEnvVar, "", 1);
    EXPECT_EQ(key_fallback_text(), kDefaultKeyFallback);
    setenv(kKeyFallbackEnvVar, "site-specific-fallback-text", 1);
    EXPECT_EQ(key_fallback_text(), "site-specific-fallback-text");
    // Later tests in this process must not pick up the text set above.
    unsetenv(kKeyFallbackEnvVar);
}

TEST(IndexKeyCache, DerivesOnceForAllThreads) {
    IndexKeyCache cache;
    // Atomic because several threads could run the derivation at once if the cache failed to
    // prevent it.
    std::atomic<int> derivations = 0;
    // The return type is spelled out so that the plain IndexKeys is converted to the Result that
    // the cache is given.
    const auto keys_of = [](std::string_view text) -> Result<IndexKeys> {
        return IndexKeys{key_of(text), {}};
    };
    // The pause keeps the first derivation running while the other threads reach the cache.
    // Without it, the first could finish before the rest start, and a missing lock would seldom
    // show.
    auto derive = [&] {
        ++derivations;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return keys_of("once");
    };
    // Sized in advance: each thread writes its own element, so no lock is needed, whereas growing
    // the vector from the threads would be a race.
    std::vector<IndexKey> seen(8);
    {
        // A jthread joins when destroyed, so the end of this block waits for all eight before the
        // results are read.
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < seen.size(); ++i) {
            // The index is captured by value because the loop changes it while the threads run.
            threads.emplace_back([&, i] { seen[i] = cache.get(derive)->current; });
        }
    }
    EXPECT_EQ(derivations.load(), 1);
    for (const auto& key : seen) EXPECT_EQ(key, key_of("once"));
    // A different derivation passed later is ignored, and the cache still returns the key for
    // "once".
    EXPECT_EQ(cache.get([&] { return keys_of("other"); })->current, key_of("once"));
}

}  // namespace
}  // namespace app_lib::security
