#pragma once

#include <string>
#include <vector>

// One ordered record shared by the fakes of a test, so that the order of
// calls across objects (lock, serial I/O, unlock, destruction) can be checked.
struct Journal {
    std::vector<std::string> events;
    void add(std::string event) { events.push_back(std::move(event)); }
};
