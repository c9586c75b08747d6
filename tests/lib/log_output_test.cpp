// Where the log's channels go and how they look: structured events on
// standard output, coloured on a terminal unless NO_COLOR holds text; progress
// lines on standard error and result lines on standard output; a filter in
// QUILLSTONE_LOG that does not parse gives the built-in directive, silently.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "lib/log.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace app_lib::log {
namespace {

using testing::HasSubstr;
using testing::Not;

// Points a standard stream's descriptor elsewhere for the object's life.
class Redirect {
  public:
    // Keeps a duplicate of the descriptor so the stream can be put back later. Buffered text is
    // flushed before the switch, or what was written earlier would end up in the new target.
    Redirect(int fd, int target) : fd_(fd), saved_(::dup(fd)) {
        std::fflush(nullptr);
        ::dup2(target, fd_);
    }
    // Flushes first, while the descriptor still leads to the target, so text written during the
    // object's life does not slip out to the restored stream.
    ~Redirect() {
        std::fflush(nullptr);
        ::dup2(saved_, fd_);
        ::close(saved_);
    }
    // A copy would restore the stream twice and close the saved descriptor a second time.
    Redirect(const Redirect&) = delete;
    Redirect& operator=(const Redirect&) = delete;

  private:
    int fd_;
    int saved_;
};

// What the program wrote to standard output and standard error while `write` ran.
struct Captured {
    std::string out;
    std::string err;
};

// Both streams go to files in a temporary folder, which are read back as text before the folder's
// object is destroyed.
template <typename Write>
Captured capture(Write write) {
    test::TempDir dir;
    const auto out_path = dir.path() / "out", err_path = dir.path() / "err";
    {
        const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        // Each standard descriptor now refers to its file by itself, so the descriptors from open
        // can be closed at once.
        Redirect to_out(STDOUT_FILENO, out), to_err(STDERR_FILENO, err);
        ::close(out);
        ::close(err);
        // The block around this call ends before the files are read: leaving it flushes the
        // buffers and restores both streams, without which the text could be incomplete.
        write();
    }
    auto read = [](const std::filesystem::path& path) {
        std::stringstream text;
        text << std::ifstream(path).rdbuf();
        return text.str();
    };
    return {read(out_path), read(err_path)};
}

class LogOutput : public testing::Test {
  protected:
    // The tests set up the log anew, with streams and filters of their own, and that outlasts a
    // test. Setting it up again here happens once the redirections are gone.
    void TearDown() override { init("info"); }
};

TEST_F(LogOutput, EventsAndResultLinesGoToStandardOutputAndProgressToStandardError) {
    const Captured captured = capture([] {
        init("info");
        info("app_lib::search", "an event", {{"docs", 3}});
        console("a progress line");
        console_out("a result line");
    });
    EXPECT_THAT(captured.out, HasSubstr("app_lib::search: an event docs=3"));
    EXPECT_THAT(captured.out, HasSubstr("[Quillstone] a result line\n"));
    EXPECT_THAT(captured.out, Not(HasSubstr("progress")));
    // Compared in full, so an event or a result line that strayed to standard error would fail
    // here.
    EXPECT_EQ(captured.err, "[Quillstone] a progress line\n");
}

TEST_F(LogOutput, TheEnvironmentFilterReplacesTheBuiltInOneOnlyWhenItParses) {
    const struct {
        const char* variable;
        bool info_shown;
    } cases[] = {
        {"app_lib=info", true},
        {"app_lib=loud", false},  // does not parse: the built-in directive, without a word
        {"", false},
    };
    for (const auto& c : cases) {
        test::ScopedEnv filter(kFilterEnvVar, c.variable);
        const Captured captured = capture([] {
            // The built-in directive gives info only to the target quillstone and warnings to the
            // rest. An info event from app_lib is therefore hidden unless the variable's filter,
            // app_lib=info, is in force.
            init("quillstone=info,warn");
            info("app_lib", "an info event");
            warn("app_lib", "a warning");
        });
        EXPECT_THAT(captured.out, HasSubstr("a warning")) << c.variable;
        EXPECT_EQ(captured.out.find("an info event") != std::string::npos, c.info_shown)
            << c.variable;
        // The variable's name would appear in a complaint about its value; its absence from both
        // streams shows that a bad filter is passed over in silence.
        EXPECT_THAT(captured.out + captured.err, Not(HasSubstr(kFilterEnvVar))) << c.variable;
        EXPECT_EQ(captured.err, "") << c.variable;
    }
}

TEST_F(LogOutput, ColoursOnATerminalUnlessNoColorHoldsText) {
    test::ScopedEnv terminal("TERM", "xterm-256color");
    // An empty NO_COLOR counts like an unset one and leaves the colours on; only a value with text
    // turns them off.
    for (const auto& [no_color, coloured] : {std::pair{"", true}, std::pair{"1", false}}) {
        test::ScopedEnv setting("NO_COLOR", no_color);
        int controller = -1, terminal_side = -1;
        // A pseudo-terminal makes standard output a real terminal to the code under test, which a
        // file or pipe would not be. What is written to one side is read from the other.
        ASSERT_EQ(::openpty(&controller, &terminal_side, nullptr, nullptr, nullptr), 0);
        {
            Redirect to_terminal(STDOUT_FILENO, terminal_side);
            // Comes after the redirection, so whatever the setup learns about standard output it
            // learns from the terminal.
            init("info");
            warn("app_lib", "a coloured warning?");
        }
        ::close(terminal_side);
        std::string shown;
        char buffer[4096];
        pollfd ready{controller, POLLIN, 0};
        // Reads until nothing arrives for 200 milliseconds or the other side is reported closed
        // with no data left. The time limit keeps the test from hanging on a read that would never
        // return.
        while (::poll(&ready, 1, 200) > 0 && (ready.revents & POLLIN)) {
            const ssize_t length = ::read(controller, buffer, sizeof buffer);
            if (length <= 0) break;
            shown.append(buffer, static_cast<std::size_t>(length));
        }
        ::close(controller);
        EXPECT_THAT(shown, HasSubstr("a coloured warning?")) << no_color;
        // The escape byte begins a terminal's colour sequences, so finding one anywhere tells
        // coloured output from plain.
        EXPECT_EQ(shown.find('\x1b') != std::string::npos, coloured) << "NO_COLOR=" << no_color;
    }
}

}  // namespace
}  // namespace app_lib::log
