#pragma once

#include <cstddef>
#include <cstdint>

// One fuzz input read from both ends: the focuser's bytes (with escapes for
// time-outs and errors) from the front, the host's calls from the back. Seeds
// made of protocol texts therefore read as what a focuser would send.
class FuzzInput {
public:
    FuzzInput(const std::uint8_t* data, std::size_t size) : data(data), front(0), back(size) {}

    bool empty() const { return front >= back; }
    bool peekFront(std::uint8_t& byte) const {
        if (empty()) return false;
        byte = data[front];
        return true;
    }
    std::uint8_t takeFront() { return empty() ? 0 : data[front++]; }
    std::uint8_t takeBack() { return empty() ? 0 : data[--back]; }

private:
    const std::uint8_t* data;
    std::size_t front;
    std::size_t back;
};
