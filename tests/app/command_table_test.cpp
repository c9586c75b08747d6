// The command table against the frontend: the pages' command client and the
// copy of the table that the tests' fake core enforces are written from the
// table, and neither may drift from it.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "app/command_client.h"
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

}  // namespace
}  // namespace app_lib::app
