// A loopback server that accepts connections and never answers: the model
// server behind a proxy or firewall that swallows requests. It counts the
// connections, so a test can tell how often a client tried.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace app_lib::test {

class SilentServer {
  public:
    SilentServer();
    ~SilentServer();
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

    // "http://127.0.0.1:{port}"
    std::string endpoint() const;
    std::size_t connections() const { return connections_.load(); }

  private:
    void accept_loop();

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<std::size_t> connections_{0};
    std::mutex mutex_;
    std::vector<int> accepted_;  // held open, unread, until the end
    std::thread thread_;
};

}  // namespace app_lib::test
