// Which files of a folder the indexer looks at, and the small file tests the
// rest of the pipeline shares: the recursive walk with its skipped folders
// and places, extension rules and size bounds, the disabled-extension set, the image and
// audio tests, a file's name parts, and the content fingerprint that lets a
// run skip unchanged files. Used by the folder run, the sweep and the watcher.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "lib/error.h"

namespace app_lib::indexer {

// Files outside 1 byte ..= 50 MiB are never indexed.
inline constexpr std::uint64_t kMaxIndexedFileBytes = 52'428'800;

struct WalkEntry {
    std::filesystem::path path;  // the folder as given, joined with the names below it
    std::uint64_t size_bytes = 0;
    std::optional<std::filesystem::file_time_type> modified;  // as the listing gave it
};

// Lower-case extensions without their dot.
using ExtensionSet = std::unordered_set<std::string>;
// Asked every 256 walked entries; true ends the walk with what it has so far.
using StopCheck = std::function<bool()>;

// The places no walk enters and no watcher watches, beside the skipped
// folder names: where programs keep their data and the user's profiles, keys
// and mail. These are the XDG data, config, cache and state homes as their
// variables name them, every hidden folder and file directly in the home
// folder (".mozilla", ".gnupg", ".ssh", ".my.cnf", …; the default XDG homes
// are among them), and always the program's own data folder, which holds its
// model cache, wherever it lies. A hidden folder deeper down (a project's
// ".github") is walked as any other. The one rule of the folder run, the
// sweep, the watcher and the file indexer.
class SkippedPlaces {
  public:
    // This user's places, read from the environment now.
    static SkippedPlaces of_this_user();

    // A folder met by a walk, or one the walk or a watch starts at: not entered.
    bool skips_folder(const std::filesystem::path& folder) const;
    // A file met by a walk or reported by the watcher: not indexed.
    bool skips_file(const std::filesystem::path& file) const;
    // Whether a walk of `root` leaves out `path` below it for lying in one of
    // these places (the skipped folder names aside).
    bool leaves_out(const std::filesystem::path& root, const std::filesystem::path& path) const;

  private:
    // `path` in normal form.
    bool is_place(const std::filesystem::path& path) const;
    std::optional<std::filesystem::path> home_;
    std::vector<std::filesystem::path> program_homes_;  // the XDG homes that are set
    std::optional<std::filesystem::path> data_folder_;
};

// Depth-first, a directory before its contents, in the order the file system
// lists them; links below the folder are neither returned nor followed.
// Unreadable entries below the folder are logged and skipped; a folder that
// cannot be opened itself is an error. A folder that is one of the skipped
// places, or whose own name is one of the skipped folder names, yields nothing.
Result<std::vector<WalkEntry>> walk_folder(const std::filesystem::path& folder,
                                           const StopCheck& stopped = {},
                                           const ExtensionSet* disabled = nullptr);

// The walk's rules for one name, for changes reported outside a walk: a
// folder name the walk never enters, and a file name (extension, known names,
// disabled extensions) the walk accepts.
bool is_skipped_folder_name(std::string_view name);
bool accepts_file_name(const std::filesystem::path& path, const ExtensionSet* disabled);

// The stored `disabled_extensions` entries, each lower-cased.
ExtensionSet lowercase_extension_set(const std::vector<std::string>& extensions);

// Both tests ignore letter case: IMG_0001.JPG is an image.
bool is_image_extension(std::string_view extension);
bool is_audio_extension(std::string_view extension);

// A file's name and extension as text (invalid bytes replaced), the extension
// without its dot and in its own letter case; empty when absent. A name whose
// only dot leads it (".env") has no extension.
struct FileNameParts {
    std::string name;
    std::string extension;
};
FileNameParts file_name_parts(const std::filesystem::path& path);

// SHA-256 over the first MiB of the file followed by its size as 8
// little-endian bytes, in lower-case hex; none when the file cannot be read.
std::optional<std::string> hash_file(const std::filesystem::path& path);

// How much of a file its hash reads. An equal hash shows equal content only
// for a file no longer than this: an edit further on that keeps the size
// keeps the hash.
inline constexpr std::uint64_t kHashedBytes = std::uint64_t{1} << 20;
inline bool hash_covers_whole(std::uint64_t size_bytes) {
    return size_bytes <= kHashedBytes;
}

}  // namespace app_lib::indexer
