// What the program holds once work has ended, through its own set-up step and
// command dispatcher, with the models of the shapes users run:
//
// - run: the idle resident size before and after a folder of 12,000 text files
//   (or the count given) is indexed (a default-shape text embedder, or none
//   with `no-model`) while eight clients send commands, each on a thread of
//   the command lane, and beside it what the program holds when started
//   afresh over the index the run made (resident and anonymous: the model
//   file's pages that the fresh start's load read count in its resident size
//   until the system takes them back); then how long a search takes after the
//   idle minute, beside the searches that follow it;
// - questions: the anonymous memory after each of 20 questions (`qa_query`)
//   answered by a decoder of the registry's 3B shape (random weights, the
//   published Q4_K_M mix; or the 0.5B shape in its place, for a quicker run)
//   over a folder of long notes, with the reranker of its published shape
//   (loaded before the first) and the background summaries off, so that no
//   summary is being written when a figure is taken; then the resident size
//   once both models are unloaded as the idle monitor unloads them, beside the
//   size before they were loaded;
// - inflating: the peak resident size while a folder holding one small .docx
//   whose text inflates to about 230 MB is indexed (no text model: the chunks'
//   storage is what is measured), with the chunks stored and the size of the
//   data folder afterwards.
//
// Every figure is printed with the 1-minute load average beside it, and the
// heap's bytes in use and free beside the idle ones. The harness keeps no
// record of the events once the text model is in, in either process, and it
// counts what it waits for rather than reading it: neither is the program's.
//
// Usage: bench_memory [run [files [no-model]]|questions [3b|0.5b]|inflating|all]
// (default all 3b; all leaves out inflating)
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "answer_desktop.h"
#include "hub/cache_layout.h"
#include "llm/llm_state.h"
#include "llm/registry.h"
#include "load_average.h"
#include "platform/process_heap.h"
#include "semantic/embedder/embedder.h"
#include "semantic/reranker/reranker.h"
#include "support/desktop_setup.h"
#include "support/eventually.h"
#include "support/published_model_files.h"
#include "support/temp_dir.h"
#include "support/test_decoder.h"
#include "support/test_model.h"
#include "support/zip_fixture.h"

namespace app_lib {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using bench::desktop_options;
using bench::index_folder;
using bench::load_average;
using bench::place_answer_models;
using bench::Sentences;
using bench::wait_for_text_model;
using bench::write_embedder;
using bench::write_notes;

// Resident and anonymous memory of this process, in MiB, its peak resident
// size so far and its threads.
struct Memory {
    double resident = 0, anonymous = 0, peak = 0;
    int threads = 0;
};

Memory memory_now() {
    std::ifstream status("/proc/self/status");
    Memory memory;
    for (std::string line; std::getline(status, line);) {
        const auto value = [&] { return std::stod(line.substr(line.find(':') + 1)); };
        if (line.starts_with("VmRSS:")) memory.resident = value() / 1024.0;
        if (line.starts_with("RssAnon:")) memory.anonymous = value() / 1024.0;
        if (line.starts_with("VmHWM:")) memory.peak = value() / 1024.0;
        if (line.starts_with("Threads:")) memory.threads = static_cast<int>(value());
    }
    return memory;
}

void print_memory(std::string_view when, Memory memory) {
    std::printf(
        "  %-44s resident %7.1f MiB  anonymous %7.1f MiB  %3d threads  (load average %.1f)\n",
        std::string(when).c_str(), memory.resident, memory.anonymous, memory.threads,
        load_average());
    std::fflush(stdout);
}

// Idle: what the program holds a minute after its work ended, when the idle
// monitor's pass has run, with the heap's bytes in use and free beside it.
Memory settled_memory() {
    std::this_thread::sleep_for(70s);
    const struct mallinfo2 heap = ::mallinfo2();
    std::printf("  heap: %.1f MiB in use, %.1f MiB free, %.1f MiB mapped on its own\n",
                double(heap.uordblks) / (1 << 20), double(heap.fordblks) / (1 << 20),
                double(heap.hblkhd) / (1 << 20));
    return memory_now();
}

// The scenarios' program, with the text embedder in `model` or with none.
test::DesktopOptions run_options(const fs::path& model, bool text_model) {
    test::DesktopOptions options = desktop_options(model);
    if (!text_model) options.text_embedder = {};
    return options;
}

bool set_up(test::Desktop& desktop, bool text_model) {
    return desktop.set_up() && (!text_model || wait_for_text_model(desktop));
}

json::Json keyword_search(Sentences& sentences) {
    return {{"query", sentences.text(2)}, {"topK", 20u}, {"filters", {{"mode", "keyword"}}}};
}

// What giving memory back costs: the first search after the idle minute
// beside the median of the 20 that follow it.
void print_search_times(test::Desktop& desktop) {
    Sentences sentences;
    std::vector<double> ms;
    for (int i = 0; i < 21; ++i) {
        const auto started = std::chrono::steady_clock::now();
        (void)desktop.call("search", keyword_search(sentences)).get();
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
                .count());
    }
    const double first = ms.front();
    std::nth_element(ms.begin() + 1, ms.begin() + 11, ms.end());
    std::printf("  a search after the idle minute %.1f ms, the next 20 a median %.1f ms\n", first,
                ms[11]);
}

int run_scenario(std::size_t files, bool text_model) {
    std::printf("%zu-file run with eight clients sending commands, %s\n", files,
                text_model ? "the default-shape text embedder" : "no text model");
    test::TempDir appdata, folder, model;
    write_notes(folder.path(), files, 180);
    if (text_model) write_embedder(model.path());
    std::optional<test::Desktop> running(std::in_place, appdata.path(),
                                         run_options(model.path(), text_model));
    test::Desktop& desktop = *running;
    if (!set_up(desktop, text_model)) return 1;
    desktop.stop_recording_events();
    const Memory before = settled_memory();
    print_memory("idle before the run", before);

    std::atomic<bool> indexing{true};
    std::atomic<std::size_t> answered{0};
    std::vector<std::jthread> clients;
    for (int c = 0; c < 8; ++c) {
        clients.emplace_back([&, c] {
            Sentences sentences;
            for (std::size_t i = c; indexing; ++i) {
                const json::Json search = keyword_search(sentences);
                switch (i % 3) {
                    case 0:
                        (void)desktop.call("get_app_mode").get();
                        break;
                    case 1:
                        (void)desktop.call("get_index_queue").get();
                        break;
                    default:
                        (void)desktop.call("search", search).get();
                }
                ++answered;
            }
        });
    }
    const bool indexed = index_folder(desktop, folder.path(), text_model);
    indexing = false;
    clients.clear();
    if (!indexed) return 1;
    std::printf("  (%zu commands answered during the run)\n", answered.load());
    const Memory after = settled_memory();
    print_memory("idle after the run", after);
    std::printf("  after / before: %.2f (target at most 1.5)\n", after.resident / before.resident);
    print_search_times(desktop);

    // What the index itself takes: the program started afresh over it, in a
    // process of its own.
    running.reset();
    const std::string resident = fmt::format("{}", after.resident);
    const std::string anonymous = fmt::format("{}", after.anonymous);
    const pid_t child = ::fork();
    if (child == 0) {
        ::execl("/proc/self/exe", "bench_memory", "restart", appdata.path().c_str(),
                text_model ? model.path().c_str() : "no-model", resident.c_str(), anonymous.c_str(),
                nullptr);
        ::_exit(1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

// Started over the data folder of a run: prints what it holds once idle, and
// what the run's process held idle after it beside that.
int restart_scenario(const fs::path& appdata, const fs::path& model, Memory after_run) {
    const bool text_model = model != "no-model";
    test::Desktop desktop(appdata, run_options(model, text_model));
    if (!set_up(desktop, text_model)) return 1;
    desktop.stop_recording_events();
    const Memory fresh = settled_memory();
    print_memory("idle, started afresh over the index", fresh);
    std::printf(
        "  after the run / started afresh: resident %.2f, anonymous %.2f (target at most 1.25)\n",
        after_run.resident / fresh.resident, after_run.anonymous / fresh.anonymous);
    return 0;
}

int questions_scenario(std::string_view shape) {
    std::printf("20 questions to the %s-shape decoder, then both models unloaded\n",
                std::string(shape).c_str());
    test::TempDir appdata, folder, model;
    const test::TestDecoderSpec decoder =
        shape == "0.5b" ? test::decoder_half_b_shape() : test::decoder_3b_shape();
    if (!place_answer_models(appdata.path() / "com.quillstone.app" / "models", decoder)) {
        std::fprintf(stderr, "the models could not be written\n");
        return 1;
    }
    write_notes(folder.path(), 400, 900);
    write_embedder(model.path());
    test::DesktopOptions options = desktop_options(model.path());
    options.first_profile = "balanced";
    test::Desktop desktop(appdata.path(), std::move(options));
    if (!desktop.set_up() ||
        !desktop.call("set_feature_enabled", {{"feature", "summaries"}, {"enabled", false}})
             .get() ||
        !wait_for_text_model(desktop) || !index_folder(desktop, folder.path()))
        return 1;
    const Memory before = settled_memory();
    print_memory("idle, no language model or reranker loaded", before);
    // The first question's search only starts the reranker's load: loaded
    // now, the figures after each question compare like with like.
    if (!semantic::reranker::ensure_reranker_loaded(desktop.state().reranker)) return 1;

    Sentences sentences;
    Memory first;
    for (int q = 1; q <= 20; ++q) {
        const std::string id = fmt::format("q{}", q);
        const std::string question = "what does the note say about the " + sentences.text(3);
        auto answer = desktop.call("qa_query", {{"qaId", id}, {"question", question}}).get();
        if (!answer) {
            std::fprintf(stderr, "question %d: %s\n", q, answer.error().message().c_str());
            return 1;
        }
        const Memory now = memory_now();
        if (q == 1) first = now;
        print_memory(fmt::format("after question {}", q), now);
    }
    const Memory last = memory_now();
    std::printf("  anonymous after 20 - after 1: %.1f MiB (target at most 100)\n",
                last.anonymous - first.anonymous);

    // What the idle monitor runs once both models have been idle long enough.
    llm::unload_llm(desktop.state().llm);
    semantic::reranker::unload_reranker(desktop.state().reranker);
    const Memory unloaded = settled_memory();
    print_memory("idle, both models unloaded", unloaded);
    std::printf("  unloaded / before loading: %.2f (target at most 1.3)\n",
                unloaded.resident / before.resident);
    return 0;
}

std::uintmax_t folder_bytes(const fs::path& folder) {
    std::uintmax_t bytes = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) bytes += entry.file_size();
    return bytes;
}

int inflating_scenario() {
    std::printf("a .docx whose text inflates to about 230 MB\n");
    test::TempDir appdata, folder;
    const fs::path docx = folder.path() / "inflating.docx";
    // Written by a child process, so that the document's text never counts here.
    if (const pid_t child = ::fork(); child == 0) {
        const std::string paragraph =
            "<w:p><w:r><w:t>" + Sentences().text(160) + "</w:t></w:r></w:p>";
        std::string body;
        body.reserve(std::size_t{240} << 20);
        while (body.size() + paragraph.size() < (std::size_t{240} << 20)) body += paragraph;
        test::write_zip(docx, {{"word/document.xml", test::docx_document_xml(body)}});
        ::_exit(0);
    } else {
        int status = 0;
        ::waitpid(child, &status, 0);
    }
    std::printf("  the file: %.2f MB\n", double(fs::file_size(docx)) / 1e6);
    test::Desktop desktop(appdata.path(), {});
    if (!desktop.set_up()) return 1;
    const Memory before = settled_memory();
    print_memory("idle before the run", before);
    const auto run_ended = [](const test::RecordedEvent& event) {
        if (event.name != "indexing-progress") return false;
        const std::string stage = event.payload.value("stage", "");
        return stage == "complete" || stage == "error";
    };
    if (!desktop.call("add_folder", {{"path", folder.path().string()}}).get() ||
        !desktop.wait_for(run_ended, 60min))
        return 1;
    const Memory after = memory_now();
    std::printf("  peak resident %.1f MiB over %.1f MiB before the run (load average %.1f)\n",
                after.peak, before.peak, load_average());
    auto chunks = desktop.state().db->list_all_chunks();
    std::printf("  %zu chunks stored; data folder %.1f MB\n", chunks ? chunks->size() : 0,
                double(folder_bytes(desktop.data_dir())) / 1e6);
    return 0;
}

}  // namespace
}  // namespace app_lib

int main(int argc, char** argv) {
    app_lib::platform::bound_heap_arenas();  // as the desktop program starts
    const std::string which = argc > 1 ? argv[1] : "all";
    const std::string shape = argc > 2 ? argv[2] : "3b";
    int status = 0;
    if (which == "all" || which == "run")
        status |= app_lib::run_scenario(
            which == "run" && argc > 2 ? std::stoul(argv[2]) : 12'000,
            !(which == "run" && argc > 3 && std::string_view(argv[3]) == "no-model"));
    if (which == "all" || which == "questions") status |= app_lib::questions_scenario(shape);
    if (which == "inflating") status = app_lib::inflating_scenario();
    if (which == "restart" && argc == 6)
        status = app_lib::restart_scenario(
            argv[2], argv[3], {.resident = std::stod(argv[4]), .anonymous = std::stod(argv[5])});
    return status;
}
