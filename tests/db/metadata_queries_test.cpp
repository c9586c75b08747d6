// Setting one member of a file's metadata: the other members as stored at the
// time of the write stay, broken or non-object metadata gives way to an object.
#include <gtest/gtest.h>

#include "db/metadata_queries.h"
#include "support/db_test_database.h"

namespace app_lib::db {
namespace {

TEST(SetFileMetadataMember, KeepsTheOtherMembersAndReplacesWhatIsNoObject) {
    test::TestDatabase database;
    struct Case {
        std::optional<std::string> stored;
        std::string written;
    };
    const Case cases[] = {
        {R"({"summary":"old","camera":"X","b":[1,2]})",
         R"({"b":[1,2],"camera":"X","summary":"new"})"},
        {std::nullopt, R"({"summary":"new"})"},
        {"not json", R"({"summary":"new"})"},
        {"[1,2]", R"({"summary":"new"})"},
        {"null", R"({"summary":"new"})"},
    };
    for (const Case& c : cases) {
        FileRow file = test::make_file("/f/a.txt");
        file.metadata_json = c.stored;
        const std::int64_t id = test::store_file(*database.db, file).value();
        ASSERT_TRUE(set_file_metadata_member(*database.db, id, "summary", "new"));
        EXPECT_EQ(database.db->get_file_by_id(id).value()->metadata_json, c.written)
            << c.stored.value_or("(none)");
    }
    // A file without a row is no error and gains no row.
    EXPECT_TRUE(set_file_metadata_member(*database.db, 9999, "summary", "x"));
    EXPECT_FALSE(database.db->get_file_by_id(9999).value());
}

}  // namespace
}  // namespace app_lib::db
