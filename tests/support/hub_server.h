// A loopback model hub for tests: serves generated files under the hub's
// "resolve" addresses on 127.0.0.1 (a free port), with the headers the model
// download client reads (x-repo-commit, ETag, x-linked-etag, x-linked-size),
// ranged requests, relative redirects of renamed repositories, and faults to
// inject: wrong headers, corrupt bodies, cut, held or trickling transfers, no
// server at all. The pace of a trickle is the test's choice, so tests stay fast.
//
// Each file is served either like a file kept in git (ETag = git blob id, the
// content answered directly) or like an LFS file (x-linked-etag = SHA-256,
// x-linked-size, and an absolute redirect to a content address of the server).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace app_lib::test {

enum class HubStorage { git, lfs };

// Downloads send `bytes`, then pause, over and over.
struct Trickle {
    std::size_t bytes = 1;
    std::chrono::milliseconds pause{50};
};

struct HubFaults {
    std::optional<std::string>
        commit{};                       // x-repo-commit sent instead of the real one; "" sends none
    std::optional<std::string> hash{};  // content hash sent instead of the real one; "" sends none
    std::optional<std::string> body{};  // bytes served instead of the file's content
    std::optional<std::size_t>
        cut_after{};  // the next download drops its connection after this many bytes
    std::optional<std::size_t>
        hold_after{};  // downloads pause after this many bytes until release()
    std::optional<Trickle> trickle{};
    // x-linked-size sent for a large file instead of its real size; "" sends none.
    std::optional<std::string> linked_size{};
};

class HubServer {
  public:
    HubServer();
    ~HubServer();
    HubServer(const HubServer&) = delete;
    HubServer& operator=(const HubServer&) = delete;

    // "http://127.0.0.1:{port}"; stays the same across set_reachable.
    std::string endpoint() const;

    void serve_file(const std::string& repo_id, const std::string& revision,
                    const std::string& commit, const std::string& file_name, std::string content,
                    HubStorage storage = HubStorage::lfs);
    // Every regular file under `folder`, named by its path relative to it.
    void serve_folder(const std::string& repo_id, const std::string& revision,
                      const std::string& commit, const std::filesystem::path& folder,
                      HubStorage storage = HubStorage::lfs);
    // Requests under `from_repo` are answered with a relative redirect to `to_repo`.
    void redirect_repo(const std::string& from_repo, const std::string& to_repo);
    void inject(const std::string& repo_id, const std::string& revision,
                const std::string& file_name, HubFaults faults);

    // false closes the port (connections are refused); true listens on it again.
    void set_reachable(bool reachable);

    // Waits (at most 10 s) until `count` downloads pause at their hold point.
    bool wait_until_held(std::size_t count = 1);
    // Waits (at most 10 s) until `count` downloads have ended, whole or broken off.
    bool wait_for_ended_downloads(std::size_t count);
    // The bytes each ended download sent, in the order they ended.
    std::vector<std::size_t> ended_download_sizes() const;
    // Waits (at most 10 s) until `count` requests have arrived in all.
    bool wait_for_requests(std::size_t count);
    // Lets every held download go on, and those that come later pass.
    void release();

    struct Request {
        std::string target;  // raw request target, percent-encoding kept
        std::string range;   // the Range header, "" when absent
        bool is_download() const { return range != "bytes=0-0"; }
    };
    std::vector<Request> requests() const;
    std::size_t download_count() const;

  private:
    struct File;

    void start();
    void stop();
    void handle(const httplib::Request& request, httplib::Response& response);
    // Answers a "resolve" address (the lock held); returns the file whose content
    // must follow, for files kept in git.
    std::shared_ptr<File> answer_resolve(const std::string& target, httplib::Response& response);
    void serve_content(const httplib::Request& request, httplib::Response& response,
                       std::shared_ptr<File> file);
    // Pauses a download at its hold point until release().
    void hold();

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, std::shared_ptr<File>> files_;      // by "{repo}\n{revision}\n{file}"
    std::map<std::string, std::shared_ptr<File>> by_sha256_;  // content addresses of LFS files
    std::map<std::string, std::string> repo_redirects_;
    std::vector<Request> requests_;
    std::size_t held_ = 0;
    std::vector<std::size_t> ended_download_sizes_;
    bool released_ = false;

    int port_ = 0;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
};

}  // namespace app_lib::test
