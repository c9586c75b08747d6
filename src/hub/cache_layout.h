// The model cache in the public hub's layout, one folder per repository under the
// models folder:
//   models--{org}--{name}/refs/{revision}            commit id the revision last resolved to
//   models--{org}--{name}/snapshots/{commit}/{file}  link to the file's blob
//   models--{org}--{name}/blobs/{content hash}       the downloaded contents
// and .locks/models--{org}--{name}/{content hash}.lock while a blob downloads.
// Callers validate every name before it reaches these paths.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lib/error.h"

namespace app_lib::hub {

// A commit id is 40 hexadecimal digits.
bool is_commit_id(std::string_view text);
// A content hash is hexadecimal: a git blob id (40 digits) or a SHA-256 (64 digits).
bool is_content_hash(std::string_view text);
bool is_sha256_hash(std::string_view text);
// Repository ids, revisions and file names become paths: each must be made of
// non-empty "/"-separated segments other than "." and "..", without "\" or NUL.
bool is_safe_relative_path(std::string_view text);

class RepoCache {
  public:
    RepoCache(const std::filesystem::path& cache_root, std::string_view repo_id);

    std::filesystem::path blob_path(std::string_view hash) const;
    std::filesystem::path lock_path(std::string_view hash) const;

    // The cached file of `revision`: its ref names a commit whose snapshot holds
    // the file (a link to a blob that still exists). Reads nothing from the network.
    std::optional<std::filesystem::path> cached_file(std::string_view revision,
                                                     std::string_view file) const;

    Status write_ref(std::string_view revision, std::string_view commit) const;

    // Links snapshots/{commit}/{file} to the blob, or moves the blob there where
    // the file system cannot hold links; returns the snapshot path.
    Result<std::filesystem::path> place_in_snapshot(std::string_view commit, std::string_view file,
                                                    std::string_view hash) const;

  private:
    std::filesystem::path repo_dir_;
    std::filesystem::path lock_dir_;
};

}  // namespace app_lib::hub
