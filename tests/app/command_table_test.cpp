// The command table against the frontend: the pages' client sends only the
// table's commands with the table's argument keys, and the copy of the table
// that the frontend's fake core enforces is the table itself.
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/command_table.h"
#include "lib/json.h"

namespace app_lib::app {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The keys of an object literal such as "{ query, topK: top, filters }".
std::set<std::string> literal_keys(const std::string& literal) {
    std::set<std::string> keys;
    static const std::regex key(R"((?:^|,)\s*([A-Za-z_]\w*)\s*(?=[:,]|$))");
    for (std::sregex_iterator it(literal.begin(), literal.end(), key), end; it != end; ++it) {
        keys.insert((*it)[1].str());
    }
    return keys;
}

TEST(CommandTable, FrontendCopyIsTheTable) {
    const fs::path copy = fs::path(QS_UI_DIR) / "tests/support/commandTable.json";
    auto stored = json::parse_strict_ordered(read_text(copy));
    ASSERT_TRUE(stored) << copy << ": " << stored.error().message();
    EXPECT_EQ(*stored, command_table_json())
        << copy << " is out of date: write it again with quillstone-command-table";
}

TEST(CommandTable, ClientSendsTableCommandsWithTheirArguments) {
    // invoke<T>('name') or invoke<T>('name', { keys }); other argument forms are
    // checked by name only.
    static const std::regex call(R"(invoke(?:<[^(]*?>)?\(\s*'([^']+)'\s*(?:,\s*\{([^}]*)\})?)");
    std::vector<std::string> problems;
    int calls = 0;
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(QS_UI_DIR) / "src")) {
        const std::string extension = entry.path().extension().string();
        if (extension != ".ts" && extension != ".tsx") continue;
        const std::string text = read_text(entry.path());
        for (std::sregex_iterator it(text.begin(), text.end(), call), end; it != end; ++it) {
            ++calls;
            const std::string name = (*it)[1].str();
            const std::string where = entry.path().filename().string() + ": " + name;
            const CommandSpec* spec = find_command(name);
            if (spec == nullptr) {
                problems.push_back(where + " is not in the command table");
                continue;
            }
            const std::set<std::string> sent = literal_keys((*it)[2].str());
            for (const std::string& key : sent) {
                const bool known = std::ranges::any_of(
                    spec->args, [&](const ArgSpec& arg) { return arg.key == key; });
                if (!known) problems.push_back(where + " sends unknown argument " + key);
            }
            for (const ArgSpec& arg : spec->args) {
                if (!arg.optional && (*it)[2].matched && !sent.contains(std::string(arg.key))) {
                    problems.push_back(where + " leaves out argument " + std::string(arg.key));
                }
            }
        }
    }
    EXPECT_GT(calls, 90);
    std::string report;
    for (const std::string& problem : problems) report += problem + "\n";
    EXPECT_TRUE(problems.empty()) << report;
}

}  // namespace
}  // namespace app_lib::app
