/*
 * Turns a repository id, revision, file name and content hash into paths under one cache root, and
 * maintains the refs and snapshot entries there. A lookup runs from the ref to a commit id and on
 * to that commit's snapshot entry, so a file is found only once both exist. Names are joined as
 * given, so the text checks must come before the path methods.
 */
#include "hub/cache_layout.h"

#include <algorithm>
#include <cctype>

#include "platform/file_io.h"

namespace app_lib::hub {
namespace {

namespace fs = std::filesystem;

bool is_hex(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c); });
}

std::string repo_folder_name(std::string_view repo_id) {
    std::string name = "models--";
    for (char c : repo_id) {
        if (c == '/') {
            name += "--";
        } else {
            name += c;
        }
    }
    return name;
}

}  // namespace

bool is_commit_id(std::string_view text) {
    return text.size() == 40 && is_hex(text);
}
bool is_content_hash(std::string_view text) {
    return is_hex(text);
}
bool is_sha256_hash(std::string_view text) {
    return text.size() == 64 && is_hex(text);
}

bool is_safe_relative_path(std::string_view text) {
    if (text.empty() || text.find('\\') != std::string_view::npos ||
        text.find('\0') != std::string_view::npos) {
        return false;
    }
    // An empty segment stands for a leading, doubled or trailing slash. "/a" fails at once, which
    // keeps out absolute paths that would replace the folder they are joined to; "a/" fails on the
    // empty rest after its slash.
    std::size_t start = 0;
    while (true) {
        std::size_t slash = text.find('/', start);
        std::string_view segment =
            text.substr(start, slash == std::string_view::npos ? slash : slash - start);
        if (segment.empty() || segment == "." || segment == "..") return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

RepoCache::RepoCache(const fs::path& cache_root, std::string_view repo_id)
    : repo_dir_(cache_root / repo_folder_name(repo_id)),
      lock_dir_(cache_root / ".locks" / repo_folder_name(repo_id)) {}

fs::path RepoCache::blob_path(std::string_view hash) const {
    return repo_dir_ / "blobs" / hash;
}

fs::path RepoCache::lock_path(std::string_view hash) const {
    return lock_dir_ / (std::string(hash) + ".lock");
}

std::optional<fs::path> RepoCache::cached_file(std::string_view revision,
                                               std::string_view file) const {
    auto ref = platform::read_whole_file(repo_dir_ / "refs" / revision);
    if (!ref) return std::nullopt;
    std::string_view commit = *ref;
    // Keeps the first line; without a newline, find gives npos and the whole text stays. The view
    // points into ref, which must outlive it.
    commit = commit.substr(0, commit.find('\n'));
    if (!is_commit_id(commit)) return std::nullopt;
    fs::path path = repo_dir_ / "snapshots" / commit / file;
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return std::nullopt;  // follows the link to its blob
    return path;
}

Status RepoCache::write_ref(std::string_view revision, std::string_view commit) const {
    return platform::write_whole_file(repo_dir_ / "refs" / revision, commit);
}

Result<fs::path> RepoCache::place_in_snapshot(std::string_view commit, std::string_view file,
                                              std::string_view hash) const {
    fs::path link = repo_dir_ / "snapshots" / commit / file;
    fs::path blob = blob_path(hash);
    std::error_code ec;
    if (auto created = platform::create_private_directories(link.parent_path()); !created) {
        return fail(created.error());
    }

    // Relative to the link's own folder, so the links survive moving the cache: for file "a/b" the
    // target is "../../../blobs/{hash}".
    fs::path target = blob.lexically_relative(link.parent_path());
    if (fs::is_symlink(link, ec) && fs::read_symlink(link, ec) == target) return link;
    // An outdated entry has to go first, since create_symlink fails on an existing path.
    fs::remove(link, ec);
    fs::create_symlink(target, link, ec);
    if (!ec) return link;
    // After this move the blob path is empty and the snapshot entry is the file itself, which
    // cached_file accepts just as well.
    fs::rename(blob, link, ec);
    if (ec)
        return fail("cannot place {} in the snapshot folder: {}", std::string(file), ec.message());
    return link;
}

}  // namespace app_lib::hub
