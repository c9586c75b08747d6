// One program per data folder, and the channel through which a second launch
// asks the running program for its main window.
#include "platform/single_instance.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace app_lib::platform {
namespace {

using namespace std::chrono_literals;

TEST(SingleInstance, SecondHolderIsRefusedUntilTheFirstLetsGo) {
    test::TempDir data;
    {
        auto first = InstanceLock::acquire(data.path());
        ASSERT_TRUE(first && *first);
        auto second = InstanceLock::acquire(data.path());
        ASSERT_TRUE(second);
        EXPECT_FALSE(*second);  // held: not an error of its own
    }
    auto again = InstanceLock::acquire(data.path());
    EXPECT_TRUE(again && *again);
    // A folder that cannot hold the lock is an error, not another program.
    auto nowhere = InstanceLock::acquire(data.path() / "missing");
    ASSERT_FALSE(nowhere);
    EXPECT_NE(nowhere.error().message().find("quillstone.lock"), std::string::npos);
}

// The lock of a data folder, held by this test.
InstanceLock held(const std::filesystem::path& data) {
    auto lock = InstanceLock::acquire(data);
    EXPECT_TRUE(lock && *lock);
    return std::move(**lock);
}

// What the running program was asked for, in order.
struct Requests {
    std::mutex mutex;
    std::vector<std::string> startup_ids;

    ActivationListener::ShowMainWindow recorder() {
        return [this](std::string id) {
            std::lock_guard lock(mutex);
            startup_ids.push_back(std::move(id));
        };
    }
    std::vector<std::string> taken() {
        std::lock_guard lock(mutex);
        return startup_ids;
    }
};

TEST(ActivationChannel, ASecondLaunchGetsTheMainWindowShown) {
    test::TempDir home;
    // The second folder is too deep for a socket address of its own.
    const std::filesystem::path deep = home.path() / std::string(120, 'd') / "com.quillstone.app";
    for (const auto& data : {home.path(), deep}) {
        std::filesystem::create_directories(data);
        const InstanceLock lock = held(data);
        Requests requests;
        auto listener = ActivationListener::listen(data, lock, requests.recorder());
        ASSERT_TRUE(listener) << listener.error().message();

        EXPECT_TRUE(request_main_window(data, ""));
        EXPECT_TRUE(
            request_main_window(data, "xfce4-panel/|usr|bin|quillstone/1234-0-host_TIME42"));
        // Anything but printable text without blanks is not passed on.
        EXPECT_TRUE(request_main_window(data, "two words"));
        EXPECT_EQ(requests.taken(),
                  (std::vector<std::string>{
                      "", "xfce4-panel/|usr|bin|quillstone/1234-0-host_TIME42", ""}))
            << data;

        listener->reset();
        EXPECT_FALSE(std::filesystem::exists(data / "quillstone.sock"));
        EXPECT_FALSE(request_main_window(data, "", 0ms));
    }
}

TEST(ActivationChannel, WaitsForAProgramThatIsStillStarting) {
    test::TempDir data;
    const InstanceLock lock = held(data.path());
    // A socket left behind by a program that ended: nothing listens on it.
    {
        const int stale = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = (data.path() / "quillstone.sock").native();
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        close(stale);
    }
    const auto refused = request_main_window(data.path(), "", 200ms);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message().find("does not answer"), std::string::npos)
        << refused.error().message();

    Requests requests;
    std::unique_ptr<ActivationListener> listener;
    std::jthread starting([&] {
        std::this_thread::sleep_for(300ms);
        listener =
            std::move(ActivationListener::listen(data.path(), lock, requests.recorder()).value());
    });
    EXPECT_TRUE(request_main_window(data.path(), "", 5s));
    starting.join();
    EXPECT_EQ(requests.taken().size(), 1u);
}

// A raw client's connection to the channel; -1 when nothing listens.
int connect_raw(const std::filesystem::path& data) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (data / "quillstone.sock").native();
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Everything the program sends until it closes the connection.
std::string read_to_end(int fd) {
    std::string answer;
    char chunk[64];
    for (ssize_t got; (got = read(fd, chunk, sizeof(chunk))) > 0;) answer.append(chunk, got);
    close(fd);
    return answer;
}

// A raw client: the answer to `request`, or "" when the connection closed without one.
std::string ask(const std::filesystem::path& data, std::string_view request) {
    const int fd = connect_raw(data);
    if (fd < 0) return "no socket";
    (void)!write(fd, request.data(), request.size());
    shutdown(fd, SHUT_WR);
    return read_to_end(fd);
}

// A running program's end of the channel, listening in a data folder of its own.
struct Listening {
    Listening() { EXPECT_TRUE(listener) << listener.error().message(); }
    test::TempDir data;
    const InstanceLock lock = held(data.path());
    Requests requests;
    Result<std::unique_ptr<ActivationListener>> listener =
        ActivationListener::listen(data.path(), lock, requests.recorder());
};

TEST(ActivationChannel, OnlyTheShowRequestActs) {
    Listening program;
    const test::TempDir& data = program.data;
    Requests& requests = program.requests;

    EXPECT_EQ(ask(data.path(), "quit\n"), "unknown request\n");
    EXPECT_EQ(ask(data.path(), "showing\n"), "unknown request\n");
    EXPECT_EQ(ask(data.path(), "show"), "");  // no full line
    EXPECT_EQ(ask(data.path(), std::string(300, 'x') + "\n"), "");
    EXPECT_TRUE(requests.taken().empty());
    EXPECT_EQ(ask(data.path(), "show\n"), "ok\n");
    EXPECT_EQ(requests.taken().size(), 1u);
    EXPECT_EQ(std::filesystem::status(data.path() / "quillstone.sock").permissions() &
                  std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// Clients that connect and then send nothing, or a line that never ends,
// hold up no launch, and each is dropped unanswered once its time is up.
TEST(ActivationChannel, SlowClientsHoldUpNoOtherLaunch) {
    Listening program;
    const test::TempDir& data = program.data;
    Requests& requests = program.requests;

    std::vector<int> slow;
    for (int i = 0; i < 4; ++i) slow.push_back(connect_raw(data.path()));
    std::atomic<bool> trickling = true;
    std::jthread trickle([&, fd = slow[0]] {
        while (trickling) {
            if (write(fd, "s", 1) != 1) return;
            std::this_thread::sleep_for(100ms);
        }
    });
    for (int launch = 0; launch < 3; ++launch) {
        const auto shown = request_main_window(data.path(), "", 0ms);
        EXPECT_TRUE(shown) << shown.error().message();
    }
    EXPECT_EQ(requests.taken().size(), 3u);
    for (int fd : slow) EXPECT_EQ(read_to_end(fd), "");
    trickling = false;
}

// However many connections of the same user sit silent (a client that
// connects and never speaks), a launch is answered, and more than a few of
// them take nothing from the program but the oldest connections' places.
TEST(ActivationChannel, SilentClientsBeyondAnyNumberHoldUpNoLaunch) {
    Listening program;
    std::vector<int> silent;
    for (int i = 0; i < 100; ++i) silent.push_back(connect_raw(program.data.path()));
    for (int launch = 0; launch < 3; ++launch) {
        const auto shown = request_main_window(program.data.path(), "");
        EXPECT_TRUE(shown) << shown.error().message();
    }
    EXPECT_EQ(program.requests.taken().size(), 3u);
    for (int fd : silent) close(fd);
}

// A program that stops while clients are still connected ends at once.
TEST(ActivationChannel, StoppingDoesNotWaitForSilentClients) {
    Listening program;
    const int silent = connect_raw(program.data.path());
    ASSERT_GE(silent, 0);
    // The silent one is being served meanwhile.
    EXPECT_TRUE(request_main_window(program.data.path(), "", 0ms));
    program.listener->reset();
    EXPECT_EQ(read_to_end(silent), "");
    EXPECT_EQ(program.requests.taken().size(), 1u);
}

}  // namespace
}  // namespace app_lib::platform
