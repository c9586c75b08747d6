/*
 * Resolves a repository id, revision and file name to a local path. fetch_model_file checks the
 * names and asks the cache; on a miss, download_into_cache asks the endpoint for the file's commit
 * and hash, takes the lock named by that hash, downloads the blob if it is still missing, and then
 * links it into the snapshot and the ref. DownloadLimits derives the time limits of these steps
 * from one set of numbers, so that waiting for the lock outlasts a download with a known size.
 */
#include "hub/model_hub.h"

#include <algorithm>
#include <cstdlib>
#include <exception>

#include "hub/blob_download.h"
#include "hub/cache_layout.h"
#include "hub/file_lock.h"
#include "hub/http_client.h"
#include "hub/remote_file.h"
#include "lib/log.h"
#include "lib/percent_encoding.h"
#include "platform/data_folder.h"

namespace app_lib::hub {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLogTarget = "app_lib::hub";

// The caller's choice wins over the environment, and that over the built-in address. An empty
// variable counts as unset; an empty argument is kept and later fails the scheme check.
std::string chosen_endpoint(std::optional<std::string> endpoint) {
    if (endpoint) return *endpoint;
    if (const char* from_env = std::getenv(kEndpointEnvVar); from_env && *from_env) return from_env;
    return std::string(kDefaultEndpoint);
}

Result<fs::path> default_cache_dir() {
    auto data_dir = platform::resolve_app_data_dir();
    if (!data_dir) return fail(data_dir.error());
    return *data_dir / "models";
}

// {endpoint}/{repo}/resolve/{revision, "/" as %2F}/{file}
std::string resolve_address(const ModelHubApi& api, std::string_view repo_id,
                            std::string_view revision, std::string_view file_name) {
    // Encoding the slashes keeps a revision one path segment: "refs/pr/15" becomes
    // "refs%2Fpr%2F15", so the server can tell where the file name starts.
    return fmt::format("{}/{}/resolve/{}/{}", api.endpoint(), percent::encode(repo_id, "/"),
                       percent::encode(revision, ""), percent::encode(file_name, "/"));
}

Status check_names(std::string_view repo_id, std::string_view revision,
                   std::string_view file_name) {
    // An id has at most two parts: "a/b" passes and "a/b/c" does not.
    if (!is_safe_relative_path(repo_id) || std::count(repo_id.begin(), repo_id.end(), '/') > 1) {
        return fail("invalid repository id '{}'", repo_id);
    }
    if (!is_safe_relative_path(revision)) return fail("invalid revision '{}'", revision);
    if (!is_safe_relative_path(file_name)) return fail("invalid file name '{}'", file_name);
    return {};
}

Result<fs::path> download_into_cache(const ModelHubApi& api, const RepoCache& cache,
                                     std::string_view repo_id, std::string_view revision,
                                     std::string_view file_name) {
    const DownloadLimits& limits = api.limits();
    // Has to come before the lock, because the hash in the reply names both the lock file and the
    // blob.
    auto remote =
        fetch_remote_file(resolve_address(api, repo_id, revision, file_name), limits.for_headers());
    if (!remote) return fail(remote.error());

    // One download per blob at a time, across threads and processes; whoever
    // waited finds the blob in place. No download holds the lock longer than
    // its deadline, so a longer wait means that its holder is stuck.
    const auto wait = limits.lock_wait(remote->size);
    auto lock = FileLock::acquire(cache.lock_path(remote->hash), wait);
    if (!lock) return fail(lock.error());
    // Two layers: a failed Result is an error of the lock file, an empty optional means that the
    // wait ran out. Once taken, the lock is held until this function returns, so placing the file
    // and writing the ref are covered too.
    if (!*lock) {
        return fail("another download of {} did not finish within {} s; try again later", file_name,
                    std::chrono::duration_cast<std::chrono::seconds>(wait).count());
    }
    fs::path blob = cache.blob_path(remote->hash);
    std::error_code ec;
    // Looked up under the lock, since a previous holder may have just finished this blob. An error
    // from the lookup counts as missing and leads to a download.
    if (!fs::exists(blob, ec)) {
        log::info(kLogTarget, "Downloading model file",
                  {{"repo", repo_id}, {"revision", revision}, {"file", file_name}});
        auto done = download_blob(*remote, blob, file_name, limits.for_download(remote->size),
                                  limits.space);
        if (!done) return fail(done.error());
    }
    auto placed = cache.place_in_snapshot(remote->commit, file_name, remote->hash);
    if (!placed) return placed;
    // Written last, because the ref is what leads later loads to the snapshot: it must not name
    // one before the file is in it.
    if (auto ref = cache.write_ref(revision, remote->commit); !ref) return fail(ref.error());
    return placed;
}

}  // namespace

TransferLimits DownloadLimits::for_headers() const {
    // Filled by position, so the order must match the fields of TransferLimits; two of them are
    // plain seconds and would swap without a compile error.
    return {connect_timeout, minimum_rate, stall_window, deadline_floor};
}

TransferLimits DownloadLimits::for_download(std::optional<std::uint64_t> bytes) const {
    TransferLimits limits = for_headers();
    limits.deadline.reset();
    if (bytes) {
        // At least 1, so that a `deadline_rate` of 0 cannot divide by zero.
        const double rate = static_cast<double>(std::max<std::uint64_t>(deadline_rate, 1));
        // With the defaults a 64 MiB file takes 67108864 / 65536 = 1024 s, and the floor of 60 s
        // makes the deadline 1084 s.
        const double milliseconds = static_cast<double>(*bytes) / rate * 1000.0;
        limits.deadline =
            deadline_floor + std::chrono::milliseconds(static_cast<std::int64_t>(milliseconds));
    }
    return limits;
}

std::chrono::milliseconds DownloadLimits::lock_wait(std::optional<std::uint64_t> bytes) const {
    // For that 64 MiB file 1084 + 60 = 1144 s; for an unknown size twice the floor, 120 s.
    return for_download(bytes).deadline.value_or(deadline_floor) + deadline_floor;
}

Result<ModelHubApi> build_model_hub_api(std::optional<fs::path> cache_dir,
                                        std::optional<std::string> endpoint,
                                        DownloadLimits limits) {
    // Trailing slashes go because resolve_address puts its own slash after the endpoint.
    std::string address = chosen_endpoint(std::move(endpoint));
    while (address.ends_with('/')) address.pop_back();
    if (!address.starts_with("https://") && !address.starts_with("http://")) {
        return fail("invalid model download endpoint '{}': it must start with https:// or http://",
                    address);
    }
    if (auto init = init_http(); !init) return fail(init.error());
    if (!cache_dir) {
        auto fallback = default_cache_dir();
        if (!fallback) return fail(fallback.error());
        cache_dir = std::move(*fallback);
    }
    return ModelHubApi(std::move(address), std::move(*cache_dir), limits);
}

Result<fs::path> fetch_model_file(const ModelHubApi& api, std::string_view repo_id,
                                  std::string_view revision, std::string_view file_name) {
    // Must stay first: below, the names become parts of cache paths and of the URL.
    if (auto names = check_names(repo_id, revision, file_name); !names) return fail(names.error());
    try {
        RepoCache cache(api.cache_dir(), repo_id);
        // A hit returns before the endpoint is contacted or a lock is taken.
        if (auto cached = cache.cached_file(revision, file_name)) return *cached;
        return download_into_cache(api, cache, repo_id, revision, file_name);
    } catch (const std::exception& e) {
        return fail("cannot fetch {} of {}: {}", file_name, repo_id, e.what());
    }
}

}  // namespace app_lib::hub
