// Commands that act on files: open with the default program, open a PDF file
// at a page, show in the file manager, open the data folder, move indexed
// files to the trash (and out of the index), rename an indexed file. Every
// path they receive passes the check of commands/command_paths.h first, and
// trash and rename act through the folder held by that check.
#include <sys/stat.h>

#include <fmt/format.h>

#include "commands/command_paths.h"
#include "commands/command_results.h"
#include "commands/registry.h"
#include "lib/control_characters.h"
#include "lib/log.h"
#include "lib/utf8.h"
#include "platform/held_entry.h"
#include "semantic/vector_store/vector_file.h"

namespace app_lib::commands {
namespace {

namespace fs = std::filesystem;
using app::AppHandle;
using app::AppState;
using app::CommandArgs;
using app::CommandResult;
using semantic::vector_store::kImageVectorFile;
using semantic::vector_store::kTextVectorFile;

constexpr std::string_view kTarget = "app_lib::commands";

// The text after the last dot of the last component; none for a leading dot only.
std::string lowered_extension(const fs::path& path) {
    const std::string extension = path.extension().string();
    return extension.empty() ? "" : utf8::to_lower(utf8::to_lossy(extension.substr(1)));
}

// The checked path of a file action's "path" argument.
Result<CheckedPath> command_path(const CommandArgs& args, AppHandle& app, PathUse use) {
    const fs::path data_dir = app.state().app_data_dir;
    return checked_command_path(
        *app.state().db, args.text("path"), use,
        use == PathUse::reveal ? std::span(&data_dir, 1) : std::span<const fs::path>());
}

CommandResult open_file(const CommandArgs& args, AppHandle& app) {
    auto path = command_path(args, app, PathUse::open);
    if (!path) return fail(path.error());
    return null_or_error(app.state().file_launcher->open_with_default(path->target));
}

CommandResult open_file_at_page(const CommandArgs& args, AppHandle& app) {
    auto path = command_path(args, app, PathUse::open);
    if (!path) return fail(path.error());
    platform::FileLauncher& launcher = *app.state().file_launcher;
    if (const auto page = args.optional_integer("page");
        page && lowered_extension(path->given) == "pdf") {
        if (launcher.open_pdf_at_page(path->target, *page)) return json::OrderedJson(nullptr);
    }
    return null_or_error(launcher.open_with_default(path->target));
}

CommandResult open_folder(const CommandArgs& args, AppHandle& app) {
    auto path = command_path(args, app, PathUse::reveal);
    if (!path) return fail(path.error());
    return null_or_error(app.state().file_launcher->reveal(path->target));
}

// ---- trash ----

// Drops the row of a trashed file and its vectors; true when it was in the index.
bool forget_trashed(AppState& state, const std::string& path) {
    db::Database& db = *state.db;
    auto row = db.get_file_by_path(path);
    (void)db.delete_file_by_path(path);
    if (!row || !*row) return false;
    const std::int64_t ids[] = {(*row)->id};
    state.pipeline->vector_store->remove_files(ids);
    state.pipeline->clip_vector_store->remove_files(ids);
    return true;
}

// Later searches and the vector files no longer show what was trashed.
void refresh_after_removal(AppHandle& app) {
    AppState& state = app.state();
    app.runtime().spawn([&state] {
        for (const auto& [store, name] :
             {std::pair{state.pipeline->vector_store, kTextVectorFile},
              std::pair{state.pipeline->clip_vector_store, kImageVectorFile}}) {
            if (auto saved = store->save(); !saved)
                log::warn(kTarget, fmt::format("Failed to save {} after trashing: {}", name,
                                               saved.error().message()));
        }
        if (state.pipeline->index_changed) (*state.pipeline->index_changed)();
    });
}

// Moves one indexed file to the trash: true once moved, false when it was
// already gone; refusals and failures are logged.
bool trash_one(AppState& state, const std::string& text) {
    auto held = held_index_entry(*state.db, text);
    if (!held) {
        log::warn(kTarget, fmt::format("Refused to trash: {}", held.error().message()));
        return false;
    }
    const platform::HeldEntry& entry = held->entry;
    auto status = entry.status();
    if (!status || !*status) return false;
    // A folder holds what the index leaves out as well.
    if (S_ISDIR((*status)->st_mode)) {
        log::warn(kTarget, fmt::format("Refused to trash the folder {}",
                                       utf8::path_to_display(held->given)));
        return false;
    }
    if (auto moved = state.trash->move_to_trash(entry); !moved) {
        log::warn(kTarget,
                  fmt::format("Failed to trash {}: {}", utf8::path_to_display(entry.real_path()),
                              moved.error().message()));
        return false;
    }
    return true;
}

CommandResult trash_files(const CommandArgs& args, AppHandle& app) {
    AppState& state = app.state();
    std::int32_t trashed = 0;
    std::int32_t failed = 0;
    bool index_changed = false;
    for (const std::string& text : args.texts("paths")) {
        if (!trash_one(state, text)) {
            ++failed;
            continue;
        }
        index_changed |= forget_trashed(state, fs::path(text).lexically_normal().string());
        ++trashed;
    }
    if (index_changed) refresh_after_removal(app);
    json::OrderedJson answer;
    answer["failed"] = failed;
    answer["trashed"] = trashed;
    return answer;
}

// ---- rename ----

// The typed name with the old extension added unless it ends with it already.
std::string new_file_name(const std::string& name, const fs::path& old_path) {
    const std::string extension = old_path.extension().string();
    if (extension.size() <= 1 || !utf8::is_valid(extension)) return name;
    const std::string lowered = utf8::to_lower(name);
    const std::string suffix = utf8::to_lower(extension);
    if (lowered.size() >= suffix.size() && lowered.ends_with(suffix)) return name;
    return name + extension;
}

CommandResult rename_file(const CommandArgs& args, AppHandle& app) {
    const std::int64_t file_id = args.integer("fileId");
    const std::string name(utf8::trim_whitespace(args.text("newName")));
    if (name.empty()) return fail("filename can't be empty");
    if (name.find_first_of("/\\") != std::string::npos)
        return fail("filename can't contain path separators");
    // A NUL would cut the name on disk (and with it the extension kept below).
    if (utf8::has_control_character(name)) return fail("filename can't contain control characters");
    AppState& state = app.state();
    auto row = state.db->get_file_by_id(file_id);
    if (!row) return fail(row.error());
    if (!*row) return fail("file {} not found", file_id);

    const fs::path old_path = (*row)->path;
    if (!old_path.has_parent_path() || old_path.parent_path() == old_path)
        return fail("file has no parent dir");
    auto held = held_index_entry(*state.db, (*row)->path);
    if (!held) return fail(held.error());
    const platform::HeldEntry& entry = held->entry;
    const std::string file_name = new_file_name(name, old_path);
    const std::string new_text = utf8::path_to_display(old_path.parent_path() / file_name);

    auto renamed = entry.rename_to(file_name);
    if (!renamed) return fail(renamed.error());
    if (!*renamed) return fail("file already exists: {}", new_text);
    if (auto updated = state.db->set_file_path(file_id, new_text, file_name); !updated) {
        // The index keeps the old path, so the file goes back to it.
        auto back = platform::rename_no_replace_at(entry.folder_fd(), file_name, entry.folder_fd(),
                                                   entry.name());
        if (!back || !*back)
            log::warn(kTarget, fmt::format("Failed to rename {} back to {}", new_text,
                                           utf8::path_to_display(old_path)));
        return fail(updated.error());
    }
    app.runtime().spawn([hook = state.pipeline->index_changed] {
        if (hook) (*hook)();
    });
    return json::OrderedJson(new_text);
}

}  // namespace

void add_file_action_commands(app::HandlerTable& table) {
    table["open_file"] = open_file;
    table["open_file_at_page"] = open_file_at_page;
    table["open_folder"] = open_folder;
    table["open_data_folder"] = [](const CommandArgs&, AppHandle& app) -> CommandResult {
        AppState& state = app.state();
        return null_or_error(state.file_launcher->open_with_default(state.app_data_dir));
    };
    table["trash_files"] = trash_files;
    table["rename_file"] = rename_file;
}

}  // namespace app_lib::commands
