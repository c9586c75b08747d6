// The index key's life with the files it encrypts, as the desktop program
// meets it at start-up: a new install, a database and vector files of an
// earlier version under the derived key (re-encrypted under a random key,
// also after a crash halfway), a machine without a credential store, and a
// changed USER.
#include <gtest/gtest.h>

#include <fstream>

#include "app/boot_settings.h"
#include "db/database.h"
#include "db/encryption_move.h"
#include "security/hex.h"
#include "semantic/vector_store/vector_file.h"
#include "support/db_test_database.h"
#include "support/fake_credential_store.h"

namespace app_lib::db {
namespace {

namespace fs = std::filesystem;
using security::IndexKey;
using security::IndexKeys;
using security::KeyCreation;
using semantic::vector_store::VectorStore;

constexpr std::string_view kMachineId = "3d1219c7c4c5404aaa1f6d2a48adfda4";

class IndexKeyLife : public ::testing::Test {
  protected:
    // The keys a start-up derives with `store`, for the account "alice" and USER `user`.
    IndexKeys derive(test::FakeCredentialStore& store, const std::string& user) {
        const security::KeySources sources{
            .fingerprint = [] { return Result<std::string>(std::string(kMachineId) + "|alice"); },
            .legacy_fingerprint =
                [user] { return Result<std::string>(std::string(kMachineId) + "|" + user); },
            .random_key = security::random_index_key,
            .fallback_text = std::string(security::kDefaultKeyFallback),
        };
        testing::internal::CaptureStdout();
        auto keys = security::derive_index_keys(store, sources, KeyCreation::create_when_missing);
        log_ = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(keys);
        return *keys;
    }
    // What earlier versions used: the SHA-256 of the machine id and USER.
    static IndexKey earlier_key(const std::string& user) {
        return security::sha256_key(std::string(kMachineId) + "|" + user).value();
    }

    // A start-up of the desktop program: the database with its vector files.
    Result<std::shared_ptr<Database>> start(const IndexKeys& keys) {
        return app::open_app_database(dir_.path(), keys);
    }

    // What an earlier version left: a database with one file and both vector files.
    void write_index(const IndexKey& key) {
        auto db = open_database(db_path(), key);
        ASSERT_TRUE(db);
        ASSERT_TRUE(test::store_file(**db, test::make_file("/d/report.txt")));
        for (const auto& [name, dimension] :
             {std::pair{"vectors.bin", 384}, {"clip_vectors.bin", 512}}) {
            VectorStore store(dimension);
            const std::vector<float> vector(dimension, 0.5f);
            store.add({7, 1, vector});
            ASSERT_TRUE(semantic::vector_store::save_vector_store(store, dir_.path() / name, key));
        }
    }

    // The database and both vector files read under `key` and under no other of `others`.
    void expect_index_under(const IndexKey& key, const std::vector<IndexKey>& others) {
        EXPECT_TRUE(opens_under(db_path(), key));
        auto db = open_database(db_path(), key);
        ASSERT_TRUE(db) << db.error().message();
        EXPECT_TRUE((*db)->get_file_by_path("/d/report.txt").value());
        db->reset();
        for (const char* name : {"vectors.bin", "clip_vectors.bin"}) {
            auto store = semantic::vector_store::load_vector_store(dir_.path() / name, key);
            ASSERT_TRUE(store) << name << ": " << store.error().message();
            EXPECT_EQ(store->size(), 1u) << name;
            for (const IndexKey& other : others) {
                EXPECT_FALSE(semantic::vector_store::load_vector_store(dir_.path() / name, other))
                    << name;
            }
        }
        for (const IndexKey& other : others) EXPECT_FALSE(opens_under(db_path(), other));
    }

    fs::path db_path() const { return dir_.path() / "quillstone.db"; }

    test::TempDir dir_;
    std::string log_;
};

TEST_F(IndexKeyLife, ANewInstallGetsARandomKeyThatTheStoreKeeps) {
    test::FakeCredentialStore store;
    const IndexKeys keys = derive(store, "alice");
    EXPECT_EQ(store.secrets.at({"Quillstone", "index_encryption_key"}),
              security::to_hex(keys.current));
    EXPECT_NE(keys.current, earlier_key("alice"));
    write_index(keys.current);
    ASSERT_TRUE(start(derive(store, "alice")));
    expect_index_under(keys.current, keys.earlier);
}

TEST_F(IndexKeyLife, AnIndexUnderTheDerivedKeyIsEncryptedAgainUnderARandomKey) {
    // An earlier version with a keyring: it cached the derived key there.
    const IndexKey derived = earlier_key("alice");
    write_index(derived);
    test::FakeCredentialStore store;
    store.secrets[{"Quillstone", "index_encryption_key"}] = security::to_hex(derived);

    const IndexKeys keys = derive(store, "alice");
    EXPECT_NE(keys.current, derived);
    ASSERT_TRUE(start(keys));
    expect_index_under(keys.current, {derived});

    // The next start finds nothing to move.
    const IndexKeys again = derive(store, "alice");
    EXPECT_EQ(again.current, keys.current);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(start(again));
    EXPECT_EQ(testing::internal::GetCapturedStdout().find("earlier key"), std::string::npos);
}

// A crash after the text vectors moved, with a half-written copy of the
// database beside it: the next start finishes the move and loses nothing.
TEST_F(IndexKeyLife, AMoveStoppedHalfwayIsFinishedAtTheNextStart) {
    const IndexKey derived = earlier_key("alice");
    write_index(derived);
    test::FakeCredentialStore store;
    const IndexKeys keys = derive(store, "alice");
    auto text = semantic::vector_store::load_vector_store(dir_.path() / "vectors.bin", derived);
    ASSERT_TRUE(text);
    ASSERT_TRUE(semantic::vector_store::save_vector_store(*text, dir_.path() / "vectors.bin",
                                                          keys.current));
    std::ofstream(encryption_temp_path(db_path())) << "half an export";

    ASSERT_TRUE(start(keys));
    expect_index_under(keys.current, {derived});
    EXPECT_FALSE(fs::exists(encryption_temp_path(db_path())));
}

// A desktop program of an earlier version that stopped with committed rows
// still in its write-ahead log: the move takes them along.
TEST_F(IndexKeyLife, RowsStillInTheLogMoveWithTheDatabase) {
    const IndexKey derived = earlier_key("alice");
    write_index(derived);
    {
        test::TempDir elsewhere;
        const fs::path running = elsewhere.path() / "quillstone.db";
        fs::copy_file(db_path(), running);
        auto db = open_database(running, derived);
        ASSERT_TRUE(db);
        ASSERT_TRUE(test::store_file(**db, test::make_file("/d/late.txt")));
        // The files as a crash would leave them: the row is only in the log.
        ASSERT_TRUE(fs::exists(running.string() + "-wal"));
        for (const std::string suffix : {"", "-wal", "-shm"}) {
            fs::copy_file(running.string() + suffix, db_path().string() + suffix,
                          fs::copy_options::overwrite_existing);
        }
    }
    test::FakeCredentialStore store;
    const IndexKeys keys = derive(store, "alice");
    ASSERT_TRUE(start(keys));
    expect_index_under(keys.current, {derived});
    auto db = open_database(db_path(), keys.current);
    ASSERT_TRUE(db);
    EXPECT_TRUE((*db)->get_file_by_path("/d/late.txt").value());
}

// Without a credential store the key is derived from the account's name, and
// the log says so; an index an earlier version keyed with a USER that differs
// from the account name opens and moves to it, after which USER no longer matters.
TEST_F(IndexKeyLife, WithoutAStoreTheKeyFollowsTheAccountAndNotUser) {
    test::FakeCredentialStore store;
    store.open_error = "no Secret Service";
    write_index(earlier_key("alias"));

    const IndexKeys keys = derive(store, "alias");
    EXPECT_NE(log_.find("the index key is derived from the machine id and the account name"),
              std::string::npos)
        << log_;
    EXPECT_EQ(keys.current, earlier_key("alice"));
    ASSERT_TRUE(start(keys));
    expect_index_under(keys.current, {earlier_key("alias")});

    const IndexKeys changed_user = derive(store, "someone-else");
    EXPECT_EQ(changed_user.current, keys.current);
    auto db = start(changed_user);
    ASSERT_TRUE(db) << db.error().message();
    EXPECT_TRUE((*db)->get_file_by_path("/d/report.txt").value());
}

// The console programs change nothing: a database still under an earlier key
// waits for the desktop program.
TEST_F(IndexKeyLife, TheConsoleProgramsLeaveAMoveToTheDesktopProgram) {
    const IndexKey derived = earlier_key("alice");
    write_index(derived);
    const std::string before = [&] {
        std::ifstream in(db_path(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    IndexKey random = security::random_index_key().value();
    auto refused = open_existing_database(db_path(), IndexKeys{random, {derived}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), kDatabaseNeedsUpgrade);
    EXPECT_TRUE(opens_under(db_path(), derived));
    std::ifstream in(db_path(), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), before);
}

}  // namespace
}  // namespace app_lib::db
