/*
 * Finds this machine's serial devices by reading folder entries, links and /sys, and tells what a
 * given path names, without opening any device. The listing takes the by-id links first and then
 * adds the device nodes that no link already leads to. Both steps rest on resolved paths: a by-id
 * entry carries the real node in `device`, and matching a name against a port compares with that
 * field. Nothing is kept between calls, so each one sees the devices as they are at that moment.
 */
#include "services/SerialPortList.h"

#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/sysmacros.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace {

// Device numbers of terminals that are not serial lines: /dev/tty,
// /dev/console, /dev/ptmx (major 5), and the virtual consoles tty0..tty63.
constexpr unsigned TtyAuxMajor = 5;
constexpr unsigned ConsoleMajor = 4;
constexpr unsigned LastConsoleMinor = 63;
// Unix98 pseudo-terminal slaves (/dev/pts/N), which /sys does not list.
constexpr unsigned FirstPtyMajor = 136;
constexpr unsigned LastPtyMajor = 143;

// A folder that cannot be opened gives an empty list, so a machine without a by-id folder needs no
// special case. Skipping names with a leading dot also drops "." and "..". The order is whatever
// readdir returns, so callers sort.
std::vector<std::string> entries(const std::string& folder) {
    std::vector<std::string> names;
    DIR* d = ::opendir(folder.c_str());
    if (d == nullptr) return names;
    while (const dirent* e = ::readdir(d)) {
        if (e->d_name[0] != '.') names.emplace_back(e->d_name);
    }
    ::closedir(d);
    return names;
}

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// ttyUSB2 before ttyUSB10.
bool naturalLess(const std::string& a, const std::string& b) {
    const auto digits = [](const std::string& s) { return s.find_first_of("0123456789"); };
    const std::string stemA = a.substr(0, digits(a));
    const std::string stemB = b.substr(0, digits(b));
    // Names with different stems, or without a number, are compared as text. This also keeps npos
    // from being used as an offset below.
    if (stemA != stemB || digits(a) == std::string::npos || digits(b) == std::string::npos) {
        return a < b;
    }
    return std::atol(a.c_str() + digits(a)) < std::atol(b.c_str() + digits(b));
}

// A path that realpath cannot follow comes back unchanged, so callers always have something to
// compare.
std::string resolved(const std::string& path) {
    char buffer[PATH_MAX];
    return ::realpath(path.c_str(), buffer) != nullptr ? std::string(buffer) : path;
}

// A ttyS that the kernel keeps a node for but found no UART behind: its
// /sys entry says type 0.
bool noUart(const std::string& sysTty, const std::string& name) {
    std::ifstream type(sysTty + "/" + name + "/type");
    // When the type file is missing or unreadable the extraction fails and the answer is false, so
    // the port stays in the list.
    int value = -1;
    return type >> value && value == 0;
}

bool ttyInSys(unsigned major, unsigned minor) {
    char link[64];
    std::snprintf(link, sizeof link, "/sys/dev/char/%u:%u/subsystem", major, minor);
    char target[PATH_MAX];
    // readlink writes no terminating null, hence the byte held back for it.
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    if (n <= 0) return false;
    target[n] = '\0';
    const std::string subsystem(target);
    return subsystem.size() >= 4 && subsystem.compare(subsystem.size() - 4, 4, "/tty") == 0;
}

}  // namespace

std::vector<SerialPortList::Port> SerialPortList::list() { return list("/dev", "/sys/class/tty"); }

std::vector<SerialPortList::Port> SerialPortList::list(const std::string& dev,
                                                       const std::string& sysTty) {
    std::vector<Port> ports;
    const std::string byId = dev + "/serial/by-id";
    std::vector<std::string> ids = entries(byId);
    std::sort(ids.begin(), ids.end());
    for (const auto& id : ids) {
        Port p;
        p.name = byId + "/" + id;
        p.device = resolved(p.name);
        p.usb = true;
        struct stat st {};
        // stat follows the link, so it fails when the target is gone.
        if (::stat(p.name.c_str(), &st) == 0) ports.push_back(p);  // not a dangling link
    }
    std::vector<std::string> nodes;
    for (const auto& n : entries(dev)) {
        if (startsWith(n, "ttyUSB") || startsWith(n, "ttyACM") || startsWith(n, "ttyS")) {
            nodes.push_back(n);
        }
    }
    // Rank of a node's family: USB adapters, then ACM devices, then ttyS. Ranks below 2 also mark
    // a port as USB further down.
    const auto order = [](const std::string& n) {
        return startsWith(n, "ttyUSB") ? 0 : startsWith(n, "ttyACM") ? 1 : 2;
    };
    std::sort(nodes.begin(), nodes.end(), [&](const std::string& a, const std::string& b) {
        return order(a) != order(b) ? order(a) < order(b) : naturalLess(a, b);
    });
    for (const auto& n : nodes) {
        const std::string device = dev + "/" + n;
        // With a by-id link to /dev/ttyUSB0 already listed, the node ttyUSB0 resolves to the same
        // path and is left out.
        const bool named = std::any_of(ports.begin(), ports.end(),
                                       [&](const Port& p) { return p.device == resolved(device); });
        if (named || (order(n) == 2 && noUart(sysTty, n))) continue;
        ports.push_back(Port{device, device, order(n) < 2});
    }
    return ports;
}

SerialPortList::Kind SerialPortList::kindOf(const std::string& path) {
    struct stat st {};
    // stat follows links, so a by-id name is judged by the device behind it. A path that cannot be
    // examined gives the default Kind: not a terminal, with no words.
    if (::stat(path.c_str(), &st) != 0) return Kind{};
    if (S_ISDIR(st.st_mode)) return Kind{false, "a folder"};
    if (S_ISREG(st.st_mode)) return Kind{false, "a regular file"};
    if (S_ISFIFO(st.st_mode)) return Kind{false, "a FIFO"};
    if (S_ISSOCK(st.st_mode)) return Kind{false, "a socket"};
    if (S_ISBLK(st.st_mode)) return Kind{false, "a block device (a disk)"};
    if (!S_ISCHR(st.st_mode)) return Kind{false, "not a device"};
#ifndef __linux__
    // Elsewhere the numbers say nothing we know: a character device may be a port.
    return Kind{true, "a character device"};
#else
    const unsigned maj = major(st.st_rdev);
    const unsigned min = minor(st.st_rdev);
    const std::string numbers = "(" + std::to_string(maj) + ":" + std::to_string(min) + ")";
    if (maj >= FirstPtyMajor && maj <= LastPtyMajor) return Kind{true, "a pseudo-terminal"};
    // This must come before the /sys test, because consoles belong to the tty subsystem too. Major
    // 4 is shared: 4:63 is still a virtual console and stops here, while 4:64 is a serial line and
    // goes on.
    if (maj == TtyAuxMajor || (maj == ConsoleMajor && min <= LastConsoleMinor)) {
        return Kind{false, "a console or terminal, not a serial line " + numbers};
    }
    if (ttyInSys(maj, min)) return Kind{true, "a serial port"};
    return Kind{false, "a character device that is not a terminal " + numbers};
#endif
}

SerialPortList::Port SerialPortList::entryFor(const std::string& name) {
    Port p{name, resolved(name), false};
    // Without a slash, npos + 1 wraps to 0 and the whole name is kept.
    const std::string base = p.device.substr(p.device.find_last_of('/') + 1);
    // The by-id test looks at the name as given, since resolving has replaced the link in
    // `device`.
    p.usb = startsWith(base, "ttyUSB") || startsWith(base, "ttyACM") ||
            startsWith(name, "/dev/serial/by-id/");
    return p;
}

std::string SerialPortList::absoluteName(const std::string& name) {
    if (name.empty() || name.front() == '/') return name;
    std::string folder(PATH_MAX, '\0');
    if (::getcwd(&folder[0], folder.size()) == nullptr) return name;
    folder.resize(folder.find('\0'));
    // Leading "./" parts are dropped along with repeated slashes: ".//./ttyUSB0" becomes
    // "./ttyUSB0", then "ttyUSB0". A leading "../" is kept as it stands.
    std::string rest = name;
    while (rest.compare(0, 2, "./") == 0) rest.erase(0, rest.find_first_not_of('/', 1));
    if (rest.empty() || rest == ".") return folder;
    // In the root folder the prefix is emptied, or the result would start with two slashes.
    return (folder == "/" ? "" : folder) + "/" + rest;
}

bool SerialPortList::names(const std::string& name, const Port& port) {
    return !name.empty() &&
           (name == port.name || name == port.device || resolved(name) == port.device);
}
