// Short runs of helper programs (such as nvidia-smi) whose output the core
// reads. The program is started with an argument list, never through a shell,
// with no input, and is killed when it outlives its time limit, so a missing
// or hanging tool is an error, never a hang.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "lib/error.h"

namespace app_lib::platform {

struct ProgramRun {
    std::string program;  // looked up on PATH when it holds no slash
    std::vector<std::string> arguments;
    std::chrono::milliseconds time_limit{2000};
    std::size_t max_output_bytes = 64 * 1024;  // the rest of the output is dropped
    bool any_exit_status = false;  // the output counts whatever status the program ends with
};

// The program's standard output when it exits with status 0 (or with any
// status, when the run asks so). Errors: "<program>
// could not be started: <reason>", "<program> timed out after <n> ms",
// "<program> exited with status <n>" or "<program> was ended by signal <n>".
Result<std::string> run_program(const ProgramRun& run);

}  // namespace app_lib::platform
