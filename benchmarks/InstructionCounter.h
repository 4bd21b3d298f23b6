#pragma once

#include <cstdint>

// Instructions retired by this thread, read from the kernel's performance
// counters where the machine offers them (many virtual machines do not).
class InstructionCounter {
public:
    InstructionCounter();
    ~InstructionCounter();
    InstructionCounter(const InstructionCounter&) = delete;
    InstructionCounter& operator=(const InstructionCounter&) = delete;

    bool available() const { return fd >= 0; }
    void start();
    // Instructions since start(); 0 when unavailable.
    std::uint64_t stop();

private:
    int fd = -1;
};
