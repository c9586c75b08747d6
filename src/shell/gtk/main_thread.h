// Work for the GTK thread: requests from other threads are queued to the
// default main context in the order sent; reads wait for their answer. On the
// GTK thread itself both run at once.
#pragma once

#include <functional>
#include <future>
#include <memory>

namespace app_lib::shell::gtk {

// Called once by the thread that runs GTK, before any other call here.
void mark_main_thread();
bool on_main_thread();
// Ends the GTK event loop from any thread; the program then exits with status 0.
void request_quit();
void post_to_main(std::function<void()> work);

template <typename T>
T call_on_main(std::function<T()> work) {
    if (on_main_thread()) return work();
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    post_to_main([promise, work = std::move(work)] { promise->set_value(work()); });
    return future.get();
}

}  // namespace app_lib::shell::gtk
