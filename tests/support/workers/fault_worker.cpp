// A worker program for tests of the worker pool and of extraction in worker
// processes: the real extraction worker, except that a request containing a
// fault word really fails that way.
//   "fault-crash"  dies of SIGSEGV          "fault-spin"  burns CPU time forever
//   "fault-sleep"  never answers            "fault-hog"   allocates until refused
//   "fault-exit"   exits with code 3        "echo:TEXT"   answers TEXT
//   "priority"     answers "idle" at SCHED_IDLE and the idle I/O class, else "normal"
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "indexer/extractor/extraction_worker.h"
#include "platform/tesseract_ocr.h"
#include "platform/thread_priority.h"
#include "platform/worker_pool.h"
#include "platform/worker_pool_sanitizer.h"

namespace {

std::string allocate_until_refused() {
    constexpr std::size_t block = std::size_t{16} << 20;
    std::vector<char*> blocks;
    while (blocks.size() < 4096) {
        char* memory = new (std::nothrow) char[block];
        if (memory == nullptr) break;
        std::memset(memory, 1, block);
        blocks.push_back(memory);
    }
    const std::size_t mebibytes = blocks.size() * (block >> 20);
    for (char* memory : blocks) delete[] memory;
    return fmt::format("-out of memory after {} MiB", mebibytes);
}

}  // namespace

int main() {
    app_lib::platform::TesseractOcrEngineFactory ocr;
    return app_lib::platform::serve_worker_requests([&](std::string_view request) -> std::string {
        if (request.find("fault-crash") != std::string_view::npos) ::raise(SIGSEGV);
        if (request.find("fault-exit") != std::string_view::npos) ::_exit(3);
        if (request.find("fault-sleep") != std::string_view::npos) {
            while (true) ::pause();
        }
        if (request.find("fault-spin") != std::string_view::npos) {
            for (volatile unsigned long spins = 0;;) spins = spins + 1;
        }
        if (request.find("fault-hog") != std::string_view::npos) return allocate_until_refused();
        if (request.starts_with("echo:")) return std::string(request.substr(5));
        if (request == "priority") {
            const auto priority = app_lib::platform::this_thread_priority();
            return priority.idle_scheduling && priority.idle_io ? "idle" : "normal";
        }
        return app_lib::indexer::extractor::answer_worker_request(request, ocr);
    });
}
