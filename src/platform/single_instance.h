// One running program per user and data folder: the program holds an
// exclusive lock on `quillstone.lock` in the data folder for its lifetime.
// The system drops the lock when the process ends, however it ends, and an
// exec (restart) gives it up too.
//
// A second launch follows the desktop's convention for single-instance
// programs: instead of starting, it asks the running program to show its main
// window, over the Unix socket `quillstone.sock` beside the lock. Only the
// lock's holder listens there, and it answers only its own user.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "lib/error.h"

namespace app_lib::platform {

class InstanceLock {
  public:
    InstanceLock(InstanceLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    InstanceLock& operator=(InstanceLock&&) = delete;
    ~InstanceLock();

    // None when another process holds it.
    static Result<std::optional<InstanceLock>> acquire(const std::filesystem::path& data_dir);

  private:
    explicit InstanceLock(int fd) : fd_(fd) {}
    int fd_;
};

// The running program's end of the channel. Each connection carries one
// request line, "show" with the launch's startup-notification id after a
// blank when it has one, which must arrive whole within two seconds; it calls
// `show_main_window` with that id (empty when none or malformed) and is
// answered "ok" once the call has returned. One thread waits on every
// connection at once, so a slow client holds up no other; while 64 wait for
// their line, the one waiting longest is closed for a new one, and a launch,
// which sends its line as it connects, is answered however many others wait.
// `show_main_window` is called on that thread, one request after another.
class ActivationListener {
  public:
    using ShowMainWindow = std::function<void(std::string startup_id)>;

    // Replaces a socket that a program which ended left behind; holding the
    // lock proves that no running program still listens on it.
    static Result<std::unique_ptr<ActivationListener>> listen(const std::filesystem::path& data_dir,
                                                              const InstanceLock& held,
                                                              ShowMainWindow show_main_window);
    // Stops listening and waits for the requests in progress.
    ~ActivationListener();

    struct Parts;

  private:
    explicit ActivationListener(std::unique_ptr<Parts> parts);
    std::unique_ptr<Parts> parts_;
    std::jthread thread_;
};

// A second launch's request: asks the program that holds `data_dir` to show its
// main window (passing on the launch's startup-notification id, so that the
// desktop lets it take the focus) and waits for its answer. While that program
// is still starting (nothing listens yet) it tries again until `patience` has
// passed.
Status request_main_window(const std::filesystem::path& data_dir, std::string_view startup_id,
                           std::chrono::milliseconds patience = std::chrono::seconds(10));

}  // namespace app_lib::platform
