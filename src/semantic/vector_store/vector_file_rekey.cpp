// Moving the vector files to the current index key.
#include "semantic/vector_store/vector_file_rekey.h"

#include <system_error>

#include "lib/log.h"
#include "lib/utf8.h"
#include "semantic/vector_store/vector_file.h"

namespace app_lib::semantic::vector_store {
namespace {

constexpr std::string_view kLogTarget = "app_lib::semantic::vector_store";

// Tries the current key first and the earlier ones in their order after it; the first key that
// loads the file decides, so at most one rewrite happens.
Status rekey_vector_file(const std::filesystem::path& path, const security::IndexKeys& keys) {
    std::error_code error;
    // A check that itself fails also gives false here, so such a path counts as absent and the
    // result is success.
    if (!std::filesystem::exists(path, error)) return {};
    if (load_vector_store(path, keys.current)) return {};
    for (const security::IndexKey& key : keys.earlier) {
        auto store = load_vector_store(path, key);
        if (!store) continue;
        return with_context(save_vector_store(*store, path, keys.current),
                            "re-encrypt " + utf8::path_to_display(path));
    }
    log::warn(kLogTarget, fmt::format("{} reads under no index key; left as it is",
                                      utf8::path_to_display(path)));
    return {};
}

}  // namespace

Status rekey_vector_files(const std::filesystem::path& folder, const security::IndexKeys& keys) {
    for (std::string_view name : {kTextVectorFile, kImageVectorFile}) {
        // A failure on the first file returns before the second is tried. Running it again is
        // harmless: a file already moved loads under keys.current and is skipped.
        if (auto moved = rekey_vector_file(folder / name, keys); !moved) return moved;
    }
    return {};
}

}  // namespace app_lib::semantic::vector_store
