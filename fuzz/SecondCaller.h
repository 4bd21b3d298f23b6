#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// The host's other thread, which makes one call at a time while the fuzzing
// thread goes on. One thread serves the whole run: starting one for every
// halt would cost more than the calls it makes.
class SecondCaller {
public:
    // The run's one second caller; it lives until the process ends.
    static SecondCaller& instance();

    // Makes `call` on the second thread and returns at once.
    void start(std::function<void()> call);
    // Returns once the call started last has returned.
    void finish();

private:
    SecondCaller();
    void serve();

    std::mutex state;
    std::condition_variable changed;
    std::function<void()> work;
    bool busy = false;
    std::thread thread;
};
