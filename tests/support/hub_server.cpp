/*
 * Runs an HTTP server on a thread of its own and answers GET requests from files the test
 * registered. handle logs each request, then answer_resolve either finishes the answer with a
 * redirect or an error, or hands back a file for serve_content to send; an LFS file is fetched by
 * a second request, to its /cdn/ address. Faults sit on the shared File and are read as requests
 * come in. mutex_ guards the files, redirects, log and counters, and changed_ wakes the waiting
 * methods when a request arrives, a download pauses or ends, or the holds are released.
 */
#include "support/hub_server.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

#include <httplib.h>
#include <openssl/evp.h>

#include <fmt/format.h>

#include "support/eventually.h"

namespace app_lib::test {
namespace {

constexpr auto kWaitLimit = std::chrono::seconds(10);

std::string hex_digest(const EVP_MD* md, std::string_view data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, md, nullptr);
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
    return hex;
}

// The id git gives a blob: SHA-1 of "blob {size}\0{content}".
std::string git_blob_id(std::string_view content) {
    std::string object = fmt::format("blob {}", content.size());
    object.push_back('\0');
    object.append(content);
    return hex_digest(EVP_sha1(), object);
}

std::string percent_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string file_key(const std::string& repo, const std::string& revision,
                     const std::string& file) {
    // The line breaks keep the parts apart: plain joining would give "ab" + "c" and "a" + "bc" the
    // same key.
    return repo + "\n" + revision + "\n" + file;
}

}  // namespace

// One served file, held by both files_ and by_sha256_, so a fault injected through its name also
// shows at its /cdn/ address.
struct HubServer::File {
    std::string commit;
    std::string content;
    HubStorage storage;
    std::string sha256;
    std::string git_id;
    HubFaults faults;
};

HubServer::HubServer() {
    start();
}

HubServer::~HubServer() {
    // Frees paused downloads first, since stop() would otherwise wait for them until kWaitLimit
    // runs out.
    release();
    stop();
}

std::string HubServer::endpoint() const {
    return fmt::format("http://127.0.0.1:{}", port_);
}

void HubServer::start() {
    server_ = std::make_unique<httplib::Server>();
    server_->Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
        handle(request, response);
    });
    // The first start takes any free port and keeps it in port_; later ones bind that port again,
    // so endpoint() does not change.
    bool bound = port_ == 0 ? (port_ = server_->bind_to_any_port("127.0.0.1")) > 0
                            : server_->bind_to_port("127.0.0.1", port_);
    if (!bound) throw std::runtime_error("hub server cannot bind to 127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() only takes effect once the accept loop runs.
    if (!eventually([&] { return server_->is_running(); }, std::chrono::minutes(1)))
        throw std::runtime_error("hub server did not start listening");
}

void HubServer::stop() {
    if (!server_) return;
    server_->stop();
    thread_.join();
    server_.reset();
}

void HubServer::set_reachable(bool reachable) {
    // server_ doubles as the running flag. Asking for the present state must do nothing, as
    // start() over a joinable thread_ would end the program.
    if (reachable == static_cast<bool>(server_)) return;
    if (reachable) {
        start();
    } else {
        stop();
    }
}

void HubServer::serve_file(const std::string& repo_id, const std::string& revision,
                           const std::string& commit, const std::string& file_name,
                           std::string content, HubStorage storage) {
    auto file = std::make_shared<File>();
    file->commit = commit;
    file->sha256 = hex_digest(EVP_sha256(), content);
    file->git_id = git_blob_id(content);
    file->content = std::move(content);
    file->storage = storage;
    std::lock_guard lock(mutex_);
    // Files with equal content share this key, so the one served last answers the /cdn/ address,
    // with its own faults.
    by_sha256_[file->sha256] = file;
    files_[file_key(repo_id, revision, file_name)] = std::move(file);
}

void HubServer::serve_folder(const std::string& repo_id, const std::string& revision,
                             const std::string& commit, const std::filesystem::path& folder,
                             HubStorage storage) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream content;
        content << in.rdbuf();
        serve_file(repo_id, revision, commit,
                   entry.path().lexically_relative(folder).generic_string(), content.str(),
                   storage);
    }
}

void HubServer::redirect_repo(const std::string& from_repo, const std::string& to_repo) {
    std::lock_guard lock(mutex_);
    repo_redirects_[from_repo] = to_repo;
}

void HubServer::inject(const std::string& repo_id, const std::string& revision,
                       const std::string& file_name, HubFaults faults) {
    std::lock_guard lock(mutex_);
    auto found = files_.find(file_key(repo_id, revision, file_name));
    if (found == files_.end()) throw std::invalid_argument("inject: no such file " + file_name);
    // Replaces the earlier faults as a whole: a field left empty here clears one set before.
    found->second->faults = std::move(faults);
}

bool HubServer::wait_until_held(std::size_t count) {
    std::unique_lock lock(mutex_);
    // held_ never goes down, so this counts all pauses so far: to wait for a second one, pass 2.
    return changed_.wait_for(lock, kWaitLimit, [&] { return held_ >= count; });
}

bool HubServer::wait_for_requests(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kWaitLimit, [&] { return requests_.size() >= count; });
}

void HubServer::release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
}

void HubServer::hold() {
    std::unique_lock lock(mutex_);
    ++held_;
    changed_.notify_all();
    // Waiting gives up the lock, so other requests go on. After kWaitLimit the download resumes
    // even without release().
    changed_.wait_for(lock, kWaitLimit, [&] { return released_; });
}

bool HubServer::wait_for_ended_downloads(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kWaitLimit,
                             [&] { return ended_download_sizes_.size() >= count; });
}

std::vector<std::size_t> HubServer::ended_download_sizes() const {
    std::lock_guard lock(mutex_);
    return ended_download_sizes_;
}

std::vector<HubServer::Request> HubServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t HubServer::download_count() const {
    std::lock_guard lock(mutex_);
    // Counts requests, not files: fetching an LFS file whole takes two, the resolve address and
    // then /cdn/.
    return static_cast<std::size_t>(std::count_if(
        requests_.begin(), requests_.end(), [](const Request& r) { return r.is_download(); }));
}

void HubServer::handle(const httplib::Request& request, httplib::Response& response) {
    // The raw target keeps %2F, which answer_resolve relies on; only the query goes. Without a
    // '?', find gives npos and substr keeps it all.
    std::string target = request.target.substr(0, request.target.find('?'));
    std::shared_ptr<File> content;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back({target, request.get_header_value("Range")});
        changed_.notify_all();
        if (target.starts_with("/cdn/")) {
            auto found = by_sha256_.find(target.substr(5));
            if (found != by_sha256_.end()) content = found->second;
            if (!content) response.status = 404;
        } else {
            content = answer_resolve(target, response);
        }
    }
    // Outside the lock, because serve_content takes mutex_ itself and one thread cannot lock a
    // std::mutex twice.
    if (content) serve_content(request, response, content);
}

std::shared_ptr<HubServer::File> HubServer::answer_resolve(const std::string& target,
                                                           httplib::Response& response) {
    // For "/org/model/resolve/main/dir/a.bin" marker is 10 and slash is 23: the repo is org/model,
    // the revision main and the file dir/a.bin. The 9 is the length of "/resolve/".
    std::size_t marker = target.find("/resolve/");
    std::size_t slash = marker == std::string::npos ? marker : target.find('/', marker + 9);
    if (marker == std::string::npos || slash == std::string::npos) {
        response.status = 404;
        return nullptr;
    }
    std::string repo = target.substr(1, marker - 1);
    if (auto redirect = repo_redirects_.find(repo); redirect != repo_redirects_.end()) {
        response.status = 307;
        response.set_header("Location", "/" + redirect->second + target.substr(marker));
        return nullptr;
    }
    // The revision's "/" must arrive as %2F, so the first "/" after it ends it.
    std::string revision = percent_decode(target.substr(marker + 9, slash - marker - 9));
    std::string file_name = percent_decode(target.substr(slash + 1));
    auto found = files_.find(file_key(repo, revision, file_name));
    if (found == files_.end()) {
        response.status = 404;
        response.set_header("x-error-code", "EntryNotFound");
        return nullptr;
    }
    const File& file = *found->second;
    std::string commit = file.faults.commit.value_or(file.commit);
    if (!commit.empty()) response.set_header("x-repo-commit", commit);
    bool lfs = file.storage == HubStorage::lfs;
    std::string hash = file.faults.hash.value_or(lfs ? file.sha256 : file.git_id);
    if (!lfs) {
        if (!hash.empty()) response.set_header("ETag", "\"" + hash + "\"");
        return found->second;  // a file kept in git: the content comes with its headers
    }
    response.status = 302;
    // The address uses the real digest even when a wrong hash is injected; otherwise /cdn/ would
    // not find the file.
    response.set_header("Location", fmt::format("{}/cdn/{}", endpoint(), file.sha256));
    response.set_header("ETag", "\"" + file.git_id + "\"");
    if (!hash.empty()) response.set_header("x-linked-etag", "\"" + hash + "\"");
    const std::string linked_size =
        file.faults.linked_size.value_or(std::to_string(file.content.size()));
    if (!linked_size.empty()) response.set_header("x-linked-size", linked_size);
    return nullptr;
}

void HubServer::serve_content(const httplib::Request& request, httplib::Response& response,
                              std::shared_ptr<File> file) {
    // A request for the first byte alone is a probe: it meets no cut, hold or trickle and is left
    // out of the ended downloads.
    bool download = request.get_header_value("Range") != "bytes=0-0";
    std::string body;
    std::optional<std::size_t> cut, hold_at;
    std::optional<Trickle> trickle;
    {
        std::lock_guard lock(mutex_);
        body = file->faults.body.value_or(file->content);
        if (download) {
            // Taken once, so a retry after the break is not cut again; the hold and trickle stay
            // for later downloads.
            cut = std::exchange(file->faults.cut_after, std::nullopt);
            hold_at = file->faults.hold_after;
            trickle = file->faults.trickle;
        }
    }
    // With 100 bytes, "bytes=99-" passes and "bytes=100-" gets 416; an empty body refuses a range
    // from 0 as well.
    if (!request.ranges.empty() && request.ranges[0].first >= static_cast<ssize_t>(body.size())) {
        response.status = 416;  // answered here: the library mishandles a start past the end
        return;
    }
    // The lambdas below run after this method has returned, so the body and the count must live on
    // in shared pointers.
    auto shared_body = std::make_shared<std::string>(std::move(body));
    auto sent = std::make_shared<std::size_t>(0);
    response.set_content_provider(
        shared_body->size(), "application/octet-stream",
        [this, shared_body, cut, hold_at, trickle, sent](std::size_t offset, std::size_t length,
                                                         httplib::DataSink& sink) mutable {
            std::size_t end = offset + length;
            while (offset < end) {
                // sent counts this response's bytes, not the place in the file: a range from 50
                // with a cut at 10 breaks off at 60.
                if (cut && *sent >= *cut) return false;  // drop the connection mid-body
                if (hold_at && *sent >= *hold_at) {
                    hold();
                    // Left set, it would make the next piece 0 bytes long and the loop would never
                    // move on.
                    hold_at.reset();
                }
                std::size_t piece = end - offset;
                // Pieces end exactly at the next limit. With a hold at 4 and a cut at 10, a
                // 100-byte body goes out as 4 bytes, a pause, 6 bytes, then the break.
                if (cut) piece = std::min(piece, *cut - *sent);
                if (hold_at) piece = std::min(piece, *hold_at - *sent);
                if (trickle) piece = std::min(piece, trickle->bytes);
                if (!sink.write(shared_body->data() + offset, piece)) return false;
                offset += piece;
                *sent += piece;
                if (trickle) std::this_thread::sleep_for(trickle->pause);
            }
            return true;
        },
        [this, download, sent](bool) {
            if (!download) return;
            std::lock_guard lock(mutex_);
            ended_download_sizes_.push_back(*sent);
            changed_.notify_all();
        });
}

}  // namespace app_lib::test
