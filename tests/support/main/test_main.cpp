// The main of every test program: GoogleTest, with the check that no blocking
// wait runs on an event-loop thread switched on in every build, so that a test
// reaching such a wait fails. A program that ends in std::terminate (a thread
// left joinable, an exception out of a destructor) prints the frames it ended
// in, so that a failure seen once in a loaded run can be traced from its log.
#include <backtrace.h>
#include <cxxabi.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include <gtest/gtest.h>

#include "lib/blocking_check.h"

namespace {

void print_frame_symbol(void*, std::uintptr_t pc, const char* name, std::uintptr_t,
                        std::uintptr_t) {
    int status = -1;
    char* readable = name ? abi::__cxa_demangle(name, nullptr, nullptr, &status) : nullptr;
    std::fprintf(stderr, "  %#lx %s\n", static_cast<unsigned long>(pc),
                 status == 0 ? readable
                 : name      ? name
                             : "?");
    std::free(readable);
}

void ignore_error(void*, const char*, int) {}

// The symbol table names every function, inlined ones by their caller.
int print_frame(void* state, std::uintptr_t pc) {
    backtrace_syminfo(static_cast<backtrace_state*>(state), pc, print_frame_symbol, ignore_error,
                      nullptr);
    return 0;
}

[[noreturn]] void print_frames_and_abort() {
    if (const std::exception_ptr thrown = std::current_exception()) {
        try {
            std::rethrow_exception(thrown);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "terminate with an exception: %s\n", error.what());
        } catch (...) {
            std::fprintf(stderr, "terminate with an exception of an unknown type\n");
        }
    } else {
        std::fprintf(stderr, "terminate without an exception\n");
    }
    backtrace_state* state = backtrace_create_state(nullptr, 0, ignore_error, nullptr);
    if (state) backtrace_simple(state, 0, print_frame, ignore_error, state);
    std::abort();
}

}  // namespace

int main(int argc, char** argv) {
    std::set_terminate(print_frames_and_abort);
    app_lib::runtime::set_blocking_checks(true);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
