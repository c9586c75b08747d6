// The command table against the frontend: the pages' command client, the
// records it names and the copy of the table that the tests' fake core
// enforces are written from the tables, and none may drift from them.
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "app/command_client.h"
#include "app/command_records.h"
#include "app/command_table.h"
#include "lib/json.h"

namespace app_lib::app {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kWriteAgain =
    " is out of date: write it again with "
    "`cmake --build --preset release --target frontend_client`";

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(CommandTable, FrontendCopyIsTheTable) {
    const fs::path copy = fs::path(QS_UI_DIR) / "tests/support/commandTable.json";
    auto stored = json::parse_strict_ordered(read_text(copy));
    ASSERT_TRUE(stored) << copy << ": " << stored.error().message();
    EXPECT_EQ(*stored, command_table_json()) << copy << kWriteAgain;
}

TEST(CommandTable, FrontendClientIsWrittenFromTheTable) {
    const fs::path client = fs::path(QS_UI_DIR) / "src/api/commands.ts";
    EXPECT_EQ(read_text(client), command_client_source()) << client << kWriteAgain;
}

TEST(CommandTable, FrontendRecordsAreWrittenFromTheTable) {
    const fs::path records = fs::path(QS_UI_DIR) / "src/api/records.ts";
    EXPECT_EQ(read_text(records), command_records_source()) << records << kWriteAgain;
}

// A name that no record defines would leave the pages' types unchecked.
TEST(CommandTable, EveryRecordNamedIsDefinedOnce) {
    std::set<std::string> defined, named;
    for (const ClientTypeSpec& type : client_type_specs()) {
        EXPECT_TRUE(defined.emplace(type.name).second) << type.name << " is defined twice";
        EXPECT_NE(type.alias.empty(), type.fields.empty()) << type.name;
        collect_record_names(type.alias, named);
        for (const FieldSpec& field : type.fields) collect_record_names(field.type, named);
    }
    for (const CommandSpec& spec : command_specs()) {
        collect_record_names(spec.answer, named);
        for (const ArgSpec& arg : spec.args) collect_record_names(arg.client_type, named);
    }
    for (const std::string& name : named) EXPECT_TRUE(defined.contains(name)) << name;
}

}  // namespace
}  // namespace app_lib::app
