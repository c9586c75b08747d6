/*
 * Makes a uniquely named folder and, when it owns it, deletes the tree at destruction.
 */
#include "support/temp_dir.h"

#include <stdexcept>
#include <string>

#include <stdlib.h>

namespace app_lib::test {

TempDir::TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "quillstone-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    if (!owned_) return;
    // With an error_code, a failed removal does not throw here.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

}  // namespace app_lib::test
