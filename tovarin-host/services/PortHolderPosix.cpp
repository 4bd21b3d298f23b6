/*
 * Finds the processes that hold a device open by comparing the link targets of their open
 * descriptors with the device's real path. What cannot be read counts as empty, so a process that
 * ends during the search, or whose descriptors are hidden, is passed over without an error.
 */
#include "services/PortHolder.h"

#include <dirent.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace {

std::vector<std::string> entries(const std::string& folder) {
    std::vector<std::string> names;
    DIR* d = ::opendir(folder.c_str());
    if (d == nullptr) return names;
    while (const dirent* e = ::readdir(d)) names.emplace_back(e->d_name);
    ::closedir(d);
    return names;
}

bool number(const std::string& name) {
    return !name.empty() && name.find_first_not_of("0123456789") == std::string::npos;
}

// readlink adds no terminating zero, so the string is built from the length it returns.
std::string linkTarget(const std::string& link) {
    char target[PATH_MAX];
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

// Each word ends in a zero byte: cat\0/dev/ttyUSB0\0 gives two words, with no empty one after the
// last zero.
std::vector<std::string> commandLine(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> words;
    std::size_t from = 0;
    while (from < all.size()) {
        const auto end = all.find('\0', from);
        words.push_back(all.substr(from, end - from));
        if (end == std::string::npos) break;
        from = end + 1;
    }
    return words;
}

}  // namespace

std::vector<PortHolder::Holder> PortHolder::of(const std::string& port) {
    return of(port, "/proc");
}

std::vector<PortHolder::Holder> PortHolder::of(const std::string& port, const std::string& proc) {
    std::vector<Holder> holders;
    // Descriptor links show the device itself, so a /dev/serial/by-id link must be followed first
    // or it would match nothing. A port that does not exist has no holders.
    char* resolved = ::realpath(port.c_str(), nullptr);
    if (resolved == nullptr) return holders;
    const std::string device = resolved;
    std::free(resolved);
    const int self = ::getpid();
    for (const std::string& pid : entries(proc)) {
        if (!number(pid) || std::atoi(pid.c_str()) == self) continue;
        const std::string fds = proc + "/" + pid + "/fd";
        for (const std::string& fd : entries(fds)) {
            if (!number(fd) || linkTarget(fds + "/" + fd) != device) continue;
            holders.push_back({std::atoi(pid.c_str()), commandLine(proc + "/" + pid + "/cmdline")});
            // One match is enough: a process with several descriptors on the device is listed
            // once.
            break;
        }
    }
    std::sort(holders.begin(), holders.end(),
              [](const Holder& a, const Holder& b) { return a.process < b.process; });
    return holders;
}
