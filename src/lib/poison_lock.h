// A value behind a blocking lock that remembers a failed holder: when an
// exception leaves the scope of a guard, the lock is marked poisoned for good.
// Later takers still get the value, together with the mark, and decide whether
// to refuse it or to repair it. Used by the handles of loaded models and the
// slots of the application state. Taking it may wait, so never on an event-loop
// thread (lib/blocking_check.h); trying it never waits.
#pragma once

#include <exception>
#include <mutex>
#include <string_view>
#include <utility>

#include "lib/blocking_check.h"

namespace app_lib {

// The text of a poisoned lock, as the model handles report it.
inline constexpr std::string_view kPoisonedLockText = "poisoned lock: another task failed inside";

template <typename T>
class PoisonLock {
  public:
    class Guard {
      public:
        Guard(Guard&&) = delete;
        Guard& operator=(Guard&&) = delete;
        ~Guard() {
            if (std::uncaught_exceptions() > exceptions_at_entry_) owner_.poisoned_ = true;
        }

        // Whether an earlier holder failed while holding the lock.
        bool poisoned() const { return poisoned_at_entry_; }
        T& operator*() const { return owner_.value_; }
        T* operator->() const { return &owner_.value_; }

      private:
        friend class PoisonLock;
        explicit Guard(PoisonLock& owner) : Guard(owner, std::unique_lock(owner.mutex_)) {}
        Guard(PoisonLock& owner, std::unique_lock<std::mutex> held)
            : owner_(owner),
              lock_(std::move(held)),
              poisoned_at_entry_(owner.poisoned_),
              exceptions_at_entry_(std::uncaught_exceptions()) {}

        PoisonLock& owner_;
        std::unique_lock<std::mutex> lock_;
        bool poisoned_at_entry_;
        int exceptions_at_entry_;
    };

    template <typename... Args>
    explicit PoisonLock(Args&&... args) : value_(std::forward<Args>(args)...) {}
    PoisonLock(const PoisonLock&) = delete;
    PoisonLock& operator=(const PoisonLock&) = delete;

    // Blocks until the lock is free.
    Guard lock() {
        runtime::expect_blocking_wait("PoisonLock::lock");
        return Guard(*this);
    }

    // Runs `work` with a guard when the lock is free at this instant; false,
    // without running it, when another holder has it.
    template <typename Work>
    bool try_with(Work&& work) {
        std::unique_lock held(mutex_, std::try_to_lock);
        if (!held.owns_lock()) return false;
        Guard guard(*this, std::move(held));
        std::forward<Work>(work)(guard);
        return true;
    }

  private:
    std::mutex mutex_;
    bool poisoned_ = false;  // written and read only under mutex_
    T value_;
};

}  // namespace app_lib
