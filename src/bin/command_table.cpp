// quillstone-command-table: prints the command table as JSON, the file that the
// frontend's tests read (ui/tests/support/commandTable.json):
//   build/release/src/quillstone-command-table > ui/tests/support/commandTable.json
#include <cstdio>

#include "app/command_table.h"

int main() {
    const std::string text = app_lib::app::command_table_json().dump(2) + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}
