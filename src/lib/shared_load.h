// One load however many callers ask for it at once: the first caller runs the
// load, the others wait for its outcome and get the same. A caller that comes
// after the load ended starts a new one. Loads of different keys (another
// model folder, another device) run apart. The load itself takes no lock of its
// callers', so a slow or hanging download holds up only those who need its
// model, and the slot of the model is locked only to install what it loaded.
#pragma once

#include <exception>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>

#include "lib/blocking_check.h"
#include "lib/error.h"

namespace app_lib {

template <typename T>
class SharedLoad {
  public:
    using Outcome = Result<T>;

    // The outcome of the load of `key` under way, or of `load` run on this
    // thread. An exception of `load` is its error.
    Outcome join_or_run(const std::string& key, const std::function<Outcome()>& load) {
        std::promise<Outcome> promise;
        std::shared_future<Outcome> joined;
        {
            std::lock_guard lock(mutex_);
            auto [running, started] = running_.try_emplace(key);
            if (started) {
                running->second = promise.get_future().share();
            } else {
                joined = running->second;
            }
        }
        if (joined.valid()) {
            runtime::expect_blocking_wait("waiting for a shared model load");
            return joined.get();
        }
        Outcome outcome = run_load(load);
        {
            std::lock_guard lock(mutex_);
            running_.erase(key);
        }
        promise.set_value(outcome);
        return outcome;
    }
    Outcome join_or_run(const std::function<Outcome()>& load) { return join_or_run({}, load); }

    // Whether a load runs now.
    bool running() {
        std::lock_guard lock(mutex_);
        return !running_.empty();
    }

  private:
    static Outcome run_load(const std::function<Outcome()>& load) {
        try {
            return load();
        } catch (const std::exception& error) {
            return fail("model load panicked: {}", error.what());
        } catch (...) {
            return fail("model load panicked");
        }
    }

    std::mutex mutex_;
    std::map<std::string, std::shared_future<Outcome>> running_;  // by key, while they run
};

}  // namespace app_lib
