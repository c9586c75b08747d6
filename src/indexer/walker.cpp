/*
 * Decides which files of a folder are worth indexing and fingerprints their content. A walk reads
 * the user's private places from the environment once, then goes through the tree with an explicit
 * stack of directory iterators and hands each regular file to a collector that tests name, place
 * and size. Places are compared as text, so both sides are brought into normal form first. The
 * name and place tests hold no walk state, which lets them serve single paths as well.
 */
#include "indexer/walker.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <system_error>

#include "lib/log.h"
#include "lib/utf8.h"
#include "platform/data_folder.h"
#include "platform/file_systems.h"
#include "security/digest.h"

namespace app_lib::indexer {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "app_lib::indexer::walker";
constexpr std::uint64_t kStopCheckInterval = 256;

// Matched against a folder's whole name without regard to ASCII case, so the entries may use
// capitals, unlike the extension lists below.
constexpr auto kSkippedDirNames = std::to_array<std::string_view>({
    ".git",
    "node_modules",
    "__pycache__",
    ".venv",
    "venv",
    ".env",
    "target",
    "build",
    "dist",
    ".next",
    ".nuxt",
    "vendor",
    ".cache",
    ".tmp",
    "$RECYCLE.BIN",
    "System Volume Information",
    "Windows",
    "AppData",
});

// Entries must be lower case and without a dot, as they are compared exactly with a lower-cased
// extension. "env" matches "prod.env" but not ".env", which counts as having no extension. Being
// absent here does not by itself reject a file; see the end of accepts_file_name.
constexpr auto kSupportedExtensions = std::to_array<std::string_view>({
    "pdf",   "docx", "doc",   "xlsx", "xls",     "pptx",  "ppt",       "odt",        "ods",
    "odp",   "rtf",  "txt",   "md",   "csv",     "json",  "xml",       "html",       "htm",
    "epub",  "tex",  "latex", "py",   "js",      "ts",    "tsx",       "jsx",        "rs",
    "go",    "java", "c",     "cpp",  "h",       "hpp",   "cs",        "rb",         "php",
    "swift", "kt",   "scala", "sh",   "bash",    "ps1",   "sql",       "r",          "m",
    "lua",   "pl",   "dart",  "zig",  "nim",     "ex",    "exs",       "clj",        "yaml",
    "yml",   "toml", "ini",   "cfg",  "conf",    "env",   "gitignore", "dockerfile", "makefile",
    "svg",   "css",  "scss",  "less", "graphql", "proto", "tf",        "hcl",        "jpg",
    "jpeg",  "png",  "gif",   "bmp",  "tiff",    "tif",   "webp",      "heic",       "raw",
    "cr2",   "nef",  "arw",   "mp3",  "flac",    "wav",   "aac",       "ogg",        "wma",
    "m4a",   "opus", "mp4",   "mkv",  "avi",     "mov",   "wmv",       "webm",       "flv",
    "eml",   "msg",  "log",
});

// Accepted whatever their extension test says, compared with the whole lower-cased name.
constexpr auto kKnownFileNames =
    std::to_array<std::string_view>({"readme", "license", "makefile", "changelog", "dockerfile"});

// Narrower than the supported list: "heic" and "svg", for example, are walked but do not count as
// images here.
constexpr auto kImageExtensions =
    std::to_array<std::string_view>({"jpg", "png", "gif", "bmp", "tif", "jpeg", "webp", "tiff"});
constexpr auto kAudioExtensions =
    std::to_array<std::string_view>({"mp3", "wav", "aac", "ogg", "wma", "m4a", "flac", "opus"});

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// Folds A to Z only, so the result does not depend on the locale and bytes of non-ASCII letters
// must match exactly.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c; };
        return fold(x) == fold(y);
    });
}

// The last component, also of a path written with a trailing separator.
std::string dir_name_of(const fs::path& path) {
    if (path.has_filename()) return utf8::path_to_display(path.filename());
    // "/a/build/" has an empty filename, so the name comes from its parent path "/a/build". The
    // root has no name at all and is returned as it is.
    const fs::path parent = path.parent_path();
    if (parent != path && parent.has_filename()) return utf8::path_to_display(parent.filename());
    return utf8::path_to_display(path);
}

// A path as the walk compares it: without "." and ".." parts or a trailing separator.
fs::path normal(const fs::path& path) {
    // Works on the text alone, without touching the disk: "/a/./b/../c/" becomes "/a/c/" and then
    // "/a/c". The root keeps its slash, which is its whole path.
    fs::path out = path.lexically_normal();
    if (!out.has_filename() && out != out.root_path()) out = out.parent_path();
    return out;
}

// A place as the walk's paths name it: links resolved as well.
fs::path place(const fs::path& path) {
    std::error_code error;
    // The weak form also accepts a path whose last parts do not exist yet. If resolving fails, the
    // path is used with its links unresolved.
    const fs::path resolved = fs::weakly_canonical(path, error);
    return normal(error ? path : resolved);
}

// An XDG variable's folder; a relative or empty value counts as unset.
std::optional<fs::path> xdg_home(const char* variable) {
    const char* value = std::getenv(variable);
    // An empty path is not absolute, so this one test covers both cases.
    if (value == nullptr || !fs::path(value).is_absolute()) return std::nullopt;
    return place(value);
}

bool at_or_below(const fs::path& path, const fs::path& folder) {
    const std::string& text = path.native();
    const std::string& prefix = folder.native();
    // The character after the prefix must be a separator: "/x/data" covers "/x/data/f" but not
    // "/x/database". A prefix that ends in a slash, such as the root, has already passed that
    // boundary. Both paths must be in normal form.
    return text.starts_with(prefix) &&
           (text.size() == prefix.size() || prefix.ends_with('/') || text[prefix.size()] == '/');
}

// Collects the accepted files of one walk. It keeps references to the stop check and the places,
// so both must outlive it.
class Walk {
  public:
    Walk(const StopCheck& stopped, const ExtensionSet* disabled, const SkippedPlaces& places)
        : stopped_(stopped), disabled_(disabled), places_(places) {}

    // Counts one walked entry; false when the walk has been told to stop.
    bool count() {
        ++counted_;
        // The check is asked at the 256th counted entry, the 512th and so on; an empty one never
        // stops the walk. The starting folder counts as the first entry, so a small tree is
        // finished without asking.
        return !(stopped_ && counted_ % kStopCheckInterval == 0 && stopped_());
    }

    void file(const fs::directory_entry& entry) {
        // The tests on the path alone come first, so a rejected file costs no size or time query.
        if (!accepts_file_name(entry.path(), disabled_) || places_.skips_file(entry.path())) return;
        std::error_code error;
        const std::uint64_t size = entry.file_size(error);
        if (error) return walk_error(entry.path(), error);
        // Empty and oversized files are dropped without a log line; one of exactly
        // kMaxIndexedFileBytes is kept.
        if (size == 0 || size > kMaxIndexedFileBytes) return;
        const auto modified = entry.last_write_time(error);
        if (error) return walk_error(entry.path(), error);
        accepted_.push_back({entry.path(), size, modified});
    }

    static void walk_error(const fs::path& path, const std::error_code& error) {
        log::debug(kTarget,
                   fmt::format("Walk error: {}: {}", utf8::path_to_display(path), error.message()));
    }

    std::vector<WalkEntry> take() { return std::move(accepted_); }
    std::size_t accepted() const { return accepted_.size(); }

  private:
    const StopCheck& stopped_;
    const ExtensionSet* disabled_;
    const SkippedPlaces& places_;
    std::uint64_t counted_ = 0;
    std::vector<WalkEntry> accepted_;
};

}  // namespace

SkippedPlaces SkippedPlaces::of_this_user() {
    SkippedPlaces places;
    // A place that cannot be determined stays unset, and the tests that depend on it then match
    // nothing.
    if (auto home = platform::home_folder()) places.home_ = place(*home);
    for (const char* variable :
         {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
        if (auto folder = xdg_home(variable)) places.program_homes_.push_back(std::move(*folder));
    }
    if (auto data = platform::resolve_app_data_dir()) places.data_folder_ = place(*data);
    return places;
}

bool SkippedPlaces::skips_folder(const fs::path& folder) const {
    const fs::path path = normal(folder);
    // Only the last component is tested against the skipped names, so a walk started at
    // "/x/build/src" is not refused because of "build".
    return is_skipped_folder_name(dir_name_of(path)) || is_place(path);
}

bool SkippedPlaces::is_place(const fs::path& path) const {
    // The XDG homes match only as the folder itself. A walk from above turns back there, and
    // leaves_out finds them by climbing through the parents.
    return skips_file(path) || std::ranges::find(program_homes_, path) != program_homes_.end();
}

bool SkippedPlaces::skips_file(const fs::path& file) const {
    const fs::path path = normal(file);
    if (data_folder_ && at_or_below(path, *data_folder_)) return true;
    // Hidden entries count only directly in the home folder: with home "/home/u",
    // "/home/u/.my.cnf" is skipped but "/home/u/proj/.github" is not.
    return home_ && path.filename().native().starts_with('.') && path.parent_path() == *home_;
}

// Climbs from the path to the root, testing each folder on the way and the root itself. For root
// "/home/u" and path "/home/u/.config/app/x.txt", the file and "app" pass, then ".config" matches.
// A path outside the root gets only the first test.
bool SkippedPlaces::leaves_out(const fs::path& root, const fs::path& path) const {
    const fs::path top = normal(root);
    fs::path at = normal(path);
    if (skips_file(at)) return true;
    while (at != top && at.has_relative_path() && at_or_below(at, top)) {
        at = at.parent_path();
        if (is_place(at)) return true;
    }
    return false;
}

bool is_skipped_folder_name(std::string_view name) {
    return std::ranges::any_of(kSkippedDirNames, [&](std::string_view skipped) {
        return equals_ignoring_ascii_case(name, skipped);
    });
}

// The extension test of one file (steps a to f of the walk's rules).
bool accepts_file_name(const fs::path& path, const ExtensionSet* disabled) {
    const FileNameParts parts = file_name_parts(path);
    const std::string extension = utf8::to_lower(parts.extension);
    // Comes first so that a disabled extension wins over both lists: with "md" disabled,
    // "readme.md" is rejected.
    if (disabled && !extension.empty() && disabled->contains(extension)) return false;
    if (contains(kSupportedExtensions, extension)) return true;
    if (contains(kKnownFileNames, utf8::to_lower(parts.name))) return true;
    if (extension.empty()) return false;
    // Other extensions are accepted too, such as "data.xyz", unless "node_modules" occurs anywhere
    // in the path. Names without an extension have had their only chance in the known names.
    return path.native().find("node_modules") == std::string::npos;
}

Result<std::vector<WalkEntry>> walk_folder(const fs::path& folder, const StopCheck& stopped,
                                           const ExtensionSet* disabled) {
    const SkippedPlaces places = SkippedPlaces::of_this_user();
    // A skipped starting folder is a success with no files, not an error.
    if (places.skips_folder(folder)) return std::vector<WalkEntry>{};
    Walk walk(stopped, disabled, places);
    auto log_stop = [&] {
        // Logged before take(), which moves the list out and would leave nothing to count.
        log::info(kTarget,
                  fmt::format("FileWalker: cancelled during discovery at {} files (under {})",
                              walk.accepted(), utf8::path_to_display(folder)));
        return walk.take();
    };
    if (!walk.count()) return log_stop();

    // The folder itself is followed when it is a link; nothing below it is.
    std::error_code error;
    // The last element is the deepest folder being listed, and the ones before it wait at their
    // next entry. Each level holds an open directory.
    std::vector<fs::directory_iterator> open_dirs;
    open_dirs.emplace_back(folder, error);
    if (error) {
        return fail("Cannot read folder {}: {}", utf8::path_to_display(folder), error.message());
    }
    while (!open_dirs.empty()) {
        // This reference dies when the stack is popped or grows, so nothing below may use it after
        // either.
        fs::directory_iterator& dir = open_dirs.back();
        if (dir == fs::directory_iterator()) {
            open_dirs.pop_back();
            continue;
        }
        // Copied, because advancing the iterator replaces the entry it refers to.
        const fs::directory_entry entry = *dir;
        // Advanced before the entry is handled, so that the listing resumes at the next entry once
        // a subfolder pushed on top is finished. If advancing fails, this folder is given up, but
        // the entry already in hand is still processed.
        if (dir.increment(error); error) {
            Walk::walk_error(entry.path().parent_path(), error);
            open_dirs.pop_back();
        }
        // Does not follow links, so a link is neither a directory nor a regular file here and
        // falls through both branches below.
        const fs::file_status status = entry.symlink_status(error);
        if (error) {
            if (!walk.count()) return log_stop();
            Walk::walk_error(entry.path(), error);
            continue;
        }
        if (fs::is_directory(status) && places.skips_folder(entry.path())) continue;
        if (!walk.count()) return log_stop();
        if (fs::is_directory(status)) {
            fs::directory_iterator below(entry.path(), error);
            if (error) {
                Walk::walk_error(entry.path(), error);
            } else {
                open_dirs.push_back(std::move(below));
            }
        } else if (fs::is_regular_file(status)) {
            walk.file(entry);
        }
    }
    return walk.take();
}

ExtensionSet lowercase_extension_set(const std::vector<std::string>& extensions) {
    ExtensionSet set;
    // A leading dot is not removed, so entries must come without one to match. "PDF" and "pdf"
    // become one entry.
    for (const std::string& extension : extensions) set.insert(utf8::to_lower(extension));
    return set;
}

bool is_image_extension(std::string_view extension) {
    return contains(kImageExtensions, utf8::to_lower(extension));
}

bool is_audio_extension(std::string_view extension) {
    return contains(kAudioExtensions, utf8::to_lower(extension));
}

FileNameParts file_name_parts(const fs::path& path) {
    FileNameParts parts{utf8::path_to_display(path.filename()), {}};
    const std::size_t dot = parts.name.rfind('.');
    // "archive.tar.gz" gives "gz", and a name ending in a dot gives an empty extension.
    if (dot != std::string::npos && dot != 0) parts.extension = parts.name.substr(dot + 1);
    return parts;
}

std::optional<std::string> hash_file(const fs::path& path) {
    // unique_ptr calls this only for a non-null pointer, and so closes the file on every return
    // path.
    struct Close {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    std::unique_ptr<std::FILE, Close> file(std::fopen(path.c_str(), "rb"));
    if (!file) return std::nullopt;
    // Unbuffered, so the one read lands straight in our buffer.
    std::setvbuf(file.get(), nullptr, _IONBF, 0);
    // A buffer of the call's own: one kept per thread would leave each of the
    // pool's threads holding a megabyte once a run of large files has ended.
    const auto buffer = std::make_unique_for_overwrite<char[]>(kHashedBytes);
    const std::size_t read = std::fread(buffer.get(), 1, kHashedBytes, file.get());
    // A short read is normal for a file below the limit; only the error flag tells a failed read
    // from the end of the file.
    if (read < kHashedBytes && std::ferror(file.get())) return std::nullopt;

    std::error_code error;
    const std::uint64_t size = fs::file_size(path, error);
    if (error) return std::nullopt;
    std::array<char, 8> size_bytes;
    // Lowest byte first on any machine: a size of 258 gives the bytes 2, 1 and six zeros. With the
    // size added, files that share their first kHashedBytes but differ in length get different
    // input.
    for (std::size_t i = 0; i < size_bytes.size(); ++i) size_bytes[i] = char(size >> (8 * i));

    auto digest = security::Digest::start(security::DigestAlgorithm::sha256);
    // The content goes in before the size; swapping them would change every fingerprint. A digest
    // failure gives no hash, just as a read failure does.
    if (!digest || !digest->update(std::string_view(buffer.get(), read)) ||
        !digest->update(std::string_view(size_bytes.data(), size_bytes.size())))
        return std::nullopt;
    auto hex = digest->hex_digest();
    if (!hex) return std::nullopt;
    return std::move(*hex);
}

}  // namespace app_lib::indexer
