#include "SecondCaller.h"

SecondCaller& SecondCaller::instance() {
    // Never destroyed: libFuzzer ends the process with exit(), and a thread
    // still joinable at destruction would end it with std::terminate.
    static SecondCaller* caller = new SecondCaller;
    return *caller;
}

SecondCaller::SecondCaller() : thread([this] { serve(); }) {}

void SecondCaller::start(std::function<void()> call) {
    std::lock_guard<std::mutex> hold(state);
    work = std::move(call);
    busy = true;
    changed.notify_all();
}

void SecondCaller::finish() {
    std::unique_lock<std::mutex> hold(state);
    changed.wait(hold, [&] { return !busy; });
}

void SecondCaller::serve() {
    for (;;) {
        std::function<void()> call;
        {
            std::unique_lock<std::mutex> hold(state);
            changed.wait(hold, [&] { return static_cast<bool>(work); });
            call = std::move(work);
            work = nullptr;
        }
        call();
        std::lock_guard<std::mutex> hold(state);
        busy = false;
        changed.notify_all();
    }
}
