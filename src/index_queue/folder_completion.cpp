#include "index_queue/folder_completion.h"

#include <algorithm>
#include <utility>

#include "index_queue/file_watcher.h"
#include "index_queue/index_queue.h"
#include "indexer/missing_vectors.h"
#include "lib/log.h"

namespace app_lib::index_queue {
namespace {

constexpr std::string_view kTarget = "app_lib::index_queue";

// The global switch is off only when stored as "false"; the folder's own is
// on when the folder has no row or the rows cannot be read.
bool watcher_switches_on(db::Database& db, const std::string& path) {
    auto global = db.get_setting("watcher_enabled");
    if (global && *global && **global == "false") return false;
    auto folders = db.list_folders();
    if (!folders) return true;
    auto row = std::ranges::find(*folders, path, &db::FolderRow::path);
    return row == folders->end() || row->watcher_enabled;
}

// Room on the disk beyond what it had when a store failed, enough for a
// run to store a good share of what failed rather than fail again at once.
constexpr std::uintmax_t kRoomToRetry = std::uintmax_t{16} << 20;

// What the disk holding `folder` has left; 0 when that cannot be read.
std::uintmax_t room_on_disk(const std::filesystem::path& folder) {
    std::error_code error;
    const std::filesystem::space_info space = std::filesystem::space(folder, error);
    return error ? 0 : space.available;
}

using WatcherSlot = PoisonLock<std::unique_ptr<FileWatcher>>;

void watch_folder(const std::weak_ptr<WatcherSlot>& held, const std::string& folder) {
    const auto slot = held.lock();
    if (!slot) return;
    auto watcher = slot->lock();
    if (!*watcher) return;
    if (auto attached = (*watcher)->watch_folder(folder); !attached) {
        log::warn(kTarget, fmt::format("Failed to attach watcher to folder {}: {}", folder,
                                       attached.error().message()));
    }
}

}  // namespace

TextEmbedderLoad::TextEmbedderLoad(std::shared_ptr<std::atomic<int>> loads,
                                   std::shared_ptr<IndexQueue> queue)
    : loads_(std::move(loads)), queue_(std::move(queue)) {
    loads_->fetch_add(1);
}

TextEmbedderLoad::TextEmbedderLoad(TextEmbedderLoad&& other) noexcept
    : loads_(std::move(other.loads_)), queue_(std::move(other.queue_)) {}

TextEmbedderLoad::~TextEmbedderLoad() {
    if (!loads_) return;
    loads_->fetch_sub(1);
    queue_->wake();
}

void FolderCompletion::attach_watcher(const std::string& folder) {
    runtime_.spawn([held = handles_.watcher, folder] { watch_folder(held, folder); });
}

void FolderCompletion::mark_fully_indexed(const std::string& folder) {
    db::Database& db = *handles_.pipeline->db;
    (void)db.mark_folder_fully_indexed(folder);
    // Again for a folder that waited for its vectors: the watcher may have
    // been created since its run ended (watching twice is watching once).
    if (watcher_switches_on(db, folder)) attach_watcher(folder);
}

std::uint64_t FolderCompletion::chunks_without_vectors(const std::string& folder) const {
    auto missing = indexer::count_chunks_without_vectors(*handles_.pipeline->db,
                                                         *handles_.pipeline->vector_store, folder);
    return missing ? *missing : 0;
}

bool FolderCompletion::text_embedder_loaded_or_coming() const {
    return handles_.pipeline->text_embedder_loads->load() > 0 || handles_.pipeline->embedder.get();
}

void FolderCompletion::run_started(const std::string& folder) {
    {
        std::lock_guard lock(mutex_);
        awaiting_.erase(folder);
        awaiting_room_.erase(folder);
    }
    // Watched before the walk begins: a file made in a folder the walk has
    // passed comes in through the watcher, not only with the next sweep.
    if (watcher_switches_on(*handles_.pipeline->db, folder)) watch_folder(handles_.watcher, folder);
}

void FolderCompletion::incomplete(const std::string& folder, bool for_want_of_room) {
    if (auto marked = handles_.pipeline->db->mark_folder_unfinished(folder); !marked)
        log::warn(kTarget, fmt::format("Could not mark {} as not fully indexed: {}; it is listed "
                                       "so until the mark can be written",
                                       folder, marked.error().message()));
    if (!for_want_of_room) return;
    const std::uintmax_t room = room_on_disk(handles_.data_dir);
    log::warn(kTarget, fmt::format("The disk is full: {} is indexed again once it has room "
                                   "({} bytes left)",
                                   folder, room));
    {
        // The room of the first failure: a later one (a watcher batch beside
        // the run) may have read the disk just after room was made, and would
        // then wait for more.
        std::lock_guard lock(mutex_);
        const auto [waiting, first] = awaiting_room_.try_emplace(folder, room);
        if (!first) waiting->second = std::min(waiting->second, room);
    }
    handles_.index_queue->wake();
}

void FolderCompletion::vectors_not_saved(bool for_want_of_room) {
    const std::optional<std::uintmax_t> room =
        for_want_of_room ? std::optional(room_on_disk(handles_.data_dir)) : std::nullopt;
    if (room)
        log::warn(kTarget, fmt::format("The disk is full: the vectors are saved once it has room "
                                       "({} bytes left)",
                                       *room));
    {
        std::lock_guard lock(mutex_);
        vectors_unsaved_ = true;
        // The room of the first failure, as for a folder.
        if (!room || !vectors_awaiting_room_ || *room < *vectors_awaiting_room_)
            vectors_awaiting_room_ = room;
    }
    if (room) handles_.index_queue->wake();
}

bool FolderCompletion::vectors_saved() {
    std::lock_guard lock(mutex_);
    vectors_awaiting_room_.reset();
    return std::exchange(vectors_unsaved_, false);
}

bool FolderCompletion::take_vectors_with_room() {
    std::lock_guard lock(mutex_);
    if (!vectors_awaiting_room_ ||
        room_on_disk(handles_.data_dir) < *vectors_awaiting_room_ + kRoomToRetry)
        return false;
    log::info(kTarget, "The disk has room again: saving the vectors");
    vectors_awaiting_room_.reset();
    return true;
}

std::vector<std::string> FolderCompletion::take_folders_with_room() {
    if (auto written = handles_.pipeline->db->write_refused_marks(); written && *written > 0)
        log::info(kTarget, fmt::format("Marked {} folder(s) as not fully indexed, as the disk had "
                                       "refused",
                                       *written));
    std::vector<std::string> ready;
    std::lock_guard lock(mutex_);
    if (awaiting_room_.empty()) return ready;
    const std::uintmax_t room = room_on_disk(handles_.data_dir);
    for (auto folder = awaiting_room_.begin(); folder != awaiting_room_.end();) {
        if (room < folder->second + kRoomToRetry) {
            ++folder;
            continue;
        }
        log::info(kTarget, fmt::format("The disk has room again: indexing {}", folder->first));
        ready.push_back(folder->first);
        folder = awaiting_room_.erase(folder);
    }
    return ready;
}

bool FolderCompletion::waits_for_room() const {
    std::lock_guard lock(mutex_);
    return !awaiting_room_.empty() || vectors_awaiting_room_;
}

FolderCompletion::Outcome FolderCompletion::complete(const std::string& folder) {
    {
        // The run's last save wrote every vector in memory.
        std::lock_guard lock(mutex_);
        vectors_unsaved_ = false;
        vectors_awaiting_room_.reset();
    }
    if (text_embedder_loaded_or_coming()) {
        if (const std::uint64_t missing = chunks_without_vectors(folder); missing > 0) {
            log::info(kTarget, fmt::format("{} chunks of {} wait for their vectors; the folder is "
                                           "fully indexed once they have them",
                                           missing, folder));
            {
                std::lock_guard lock(mutex_);
                awaiting_.insert(folder);
            }
            if (watcher_switches_on(*handles_.pipeline->db, folder)) attach_watcher(folder);
            return Outcome::awaiting_vectors;
        }
    }
    mark_fully_indexed(folder);
    return Outcome::fully_indexed;
}

void FolderCompletion::settle_awaiting() {
    std::set<std::string> waiting;
    {
        std::lock_guard lock(mutex_);
        // Vectors only in memory: a restart before a save would lose them.
        if (vectors_unsaved_) return;
        waiting = awaiting_;
    }
    if (waiting.empty()) return;
    const bool vectors_coming = text_embedder_loaded_or_coming();
    for (const std::string& folder : waiting) {
        if (vectors_coming && chunks_without_vectors(folder) > 0) continue;
        mark_fully_indexed(folder);
        std::lock_guard lock(mutex_);
        awaiting_.erase(folder);
    }
}

}  // namespace app_lib::index_queue
