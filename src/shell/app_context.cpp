/*
 * Builds the application context on a thread with a stack of fixed size and hands it back to the
 * caller. build_app_context pairs the fixed window table with the caller's assets and update
 * settings, once every window's page is known to exist. build_on_context_thread runs a build
 * function through ContextJob, which carries the function in and the result out. A failed build
 * ends the process, so a context that is returned is complete.
 */
#include "shell/app_context.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>

#include <pthread.h>

#include "shell/window_commands.h"

namespace app_lib::shell {
namespace {

constexpr std::size_t kContextStack = std::size_t{8} << 20;

// Fields left out keep the defaults of WindowDefinition, so only the main window sets a minimum
// size. The table has static storage, which keeps the span in AppContext valid for the whole run.
constexpr WindowDefinition kWindows[] = {
    {.label = kMainWindow,
     .page = "/index.html",
     .title = "Quillstone",
     .width = 1000,
     .height = 700,
     .min_width = 800,
     .min_height = 600,
     .centred = true},
    {.label = kSearchWindow,
     .page = "/search.html",
     .title = "Quillstone Search",
     .width = 1920,
     .height = 1080,
     .centred = true,
     .transparent = true,
     .keep_above = true,
     .prepared = true},
    {.label = kTrayPopupWindow,
     .page = "/tray-popup.html",
     .title = "Quillstone Tray",
     .width = 340,
     .height = 460,
     .transparent = true,
     .keep_above = true,
     .resizable = false},
};

// _Exit runs no destructors or exit handlers, hence the explicit flush. The length is passed to
// printf because a string_view need not end in a null character.
[[noreturn]] void context_failed(std::string_view why) {
    std::fprintf(
        stderr, "[Quillstone] the generated application context failed while being created: %.*s\n",
        static_cast<int>(why.size()), why.data());
    std::fflush(stderr);
    std::_Exit(101);
}

// Lives on the stack of the waiting caller, which must join the thread before the job goes out of
// scope.
struct ContextJob {
    const std::function<Result<AppContext>()>* build;
    std::optional<AppContext> built;

    static void* run(void* data) {
        auto* job = static_cast<ContextJob*>(data);
        // An exception leaving a thread's start function would terminate the program without this
        // message. Each failure path exits the process, so `built` holds a value whenever run
        // returns.
        try {
            auto context = (*job->build)();
            if (!context) context_failed(context.error().message());
            job->built.emplace(std::move(*context));
        } catch (const std::exception& error) {
            context_failed(error.what());
        } catch (...) {
            context_failed("an unknown exception");
        }
        return nullptr;
    }
};

}  // namespace

Result<AppContext> build_app_context(ContextSettings settings) {
    // Checking every page up front turns a missing asset into a start-up error instead of a window
    // that cannot load.
    for (const WindowDefinition& window : kWindows) {
        if (find_asset(settings.assets, asset_key_for_path(window.page)) == nullptr) {
            return fail("the embedded pages lack {}, the page of window {}", window.page,
                        window.label);
        }
    }
    return AppContext{.windows = kWindows,
                      .assets = settings.assets,
                      .update_origin = std::move(settings.update_origin),
                      .update_public_key = std::move(settings.update_public_key),
                      .default_window_icon = window_icon()};
}

AppContext build_on_context_thread(const std::function<Result<AppContext>()>& build) {
    ContextJob job{.build = &build, .built = std::nullopt};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kContextStack);
    pthread_t thread;
    const int started = pthread_create(&thread, &attributes, &ContextJob::run, &job);
    pthread_attr_destroy(&attributes);
    // pthread_create returns its error number and does not set errno, so strerror gets `started`.
    if (started != 0) {
        std::fprintf(
            stderr,
            "[Quillstone] cannot start the 8 MiB thread that builds the application context: %s\n",
            std::strerror(started));
        std::_Exit(1);
    }
    // The join makes the thread's write to `built` visible here, and the value can then be taken
    // without a check.
    pthread_join(thread, nullptr);
    return std::move(*job.built);
}

}  // namespace app_lib::shell
