// quillstone-command-table: writes what the frontend takes from the command
// table, from the folder of ui/:
//   quillstone-command-table <ui folder>
// writes src/api/commands.ts (the command client), src/api/records.ts (the
// records it names) and tests/support/commandTable.json (the table that the tests' fake core
// enforces). The build's `frontend_client` target runs it on this checkout.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/command_client.h"
#include "app/command_table.h"

namespace {

bool write_file(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (out) return true;
    std::fprintf(stderr, "quillstone-command-table: cannot write %s\n", path.c_str());
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: quillstone-command-table <ui folder>\n");
        return 2;
    }
    const std::filesystem::path ui = argv[1];
    const bool written =
        write_file(ui / "src/api/commands.ts", app_lib::app::command_client_source()) &&
        write_file(ui / "src/api/records.ts", app_lib::app::command_records_source()) &&
        write_file(ui / "tests/support/commandTable.json",
                   app_lib::app::command_table_json().dump(2) + "\n");
    return written ? 0 : 1;
}
