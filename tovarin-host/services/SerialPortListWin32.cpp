#include <windows.h>

#include <algorithm>
#include <cstdlib>

#include "services/SerialPortList.h"
#include "services/Win32Text.h"

// On Windows a port is its COM name, the one a person types and the one the
// driver is given; the system keeps the ports that exist under
// HKLM\HARDWARE\DEVICEMAP\SERIALCOMM, each against the kernel device behind
// it. Reading the registry opens no port.
namespace {

constexpr wchar_t SerialComm[] = L"HARDWARE\\DEVICEMAP\\SERIALCOMM";
// The built-in ports of serial.sys; every other driver there is an adapter's
// (usbser, FTDI's VCP, Silicon Labs, Prolific, WCH, ...).
constexpr char BuiltInDevice[] = "\\Device\\Serial";

std::string upper(const std::string& text) {
    std::string out = text;
    for (char& c : out) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return out;
}

// The name without the device namespace's prefix (\\.\COM9, //./COM9) or
// the colon DOS allows after a device (COM9:); `device` tells whether a
// prefix was there.
std::string bare(const std::string& name, bool& device) {
    device = name.compare(0, 4, "\\\\.\\") == 0 || name.compare(0, 4, "//./") == 0;
    std::string n = device ? name.substr(4) : name;
    if (!n.empty() && n.back() == ':') n.pop_back();
    return n;
}

// "COM3" from "COM3", "com3", "COM3:", "\\.\COM3" or "//./COM3"; "" when it
// is not a COM name.
std::string comName(const std::string& name) {
    bool device = false;
    const std::string n = upper(bare(name, device));
    if (n.size() < 4 || n.compare(0, 3, "COM") != 0) return "";
    if (!std::all_of(n.begin() + 3, n.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return "";
    return n;
}

// What a name of Windows's own devices is ("" for any other name): each
// stands for its device in every folder, with an extension too (NUL.txt),
// so none of them is a file or a serial port to be opened as one.
std::string deviceKind(const std::string& name) {
    bool device = false;
    std::string n = bare(name, device);
    if (n.find_first_of("\\/") != std::string::npos && !device) {
        n = n.substr(n.find_last_of("\\/") + 1);
    }
    n = upper(n.substr(0, n.find('.')));
    while (!n.empty() && n.back() == ' ') n.pop_back();
    if (n == "CON" || n == "CONIN$" || n == "CONOUT$") return "the console";
    if (n == "NUL") return "the null device";
    if (n == "AUX") return "an old DOS name for COM1";
    if (n == "PRN" || (n.size() == 4 && n.compare(0, 3, "LPT") == 0 && n[3] >= '1' && n[3] <= '9'))
        return "a printer port";
    // Any other device by its kernel name (a disk, say) is none to write to.
    return device ? "another kind of device" : "";
}

long comNumber(const std::string& name) { return std::strtol(name.c_str() + 3, nullptr, 10); }

}  // namespace

std::vector<SerialPortList::Port> SerialPortList::list() {
    std::vector<Port> ports;
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, SerialComm, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return ports;
    }
    for (DWORD i = 0;; ++i) {
        wchar_t device[256];
        DWORD deviceLength = sizeof device / sizeof device[0];
        wchar_t value[256] = {};
        DWORD valueBytes = sizeof value - sizeof value[0];
        DWORD type = 0;
        const LONG rc = ::RegEnumValueW(key, i, device, &deviceLength, nullptr, &type,
                                        reinterpret_cast<BYTE*>(value), &valueBytes);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        if (rc != ERROR_SUCCESS || type != REG_SZ) continue;
        const std::string name = comName(Win32Text::utf8(value));
        if (name.empty()) continue;
        const std::string kernel = Win32Text::utf8(std::wstring(device, deviceLength));
        ports.push_back(
            {name, name, kernel.compare(0, sizeof BuiltInDevice - 1, BuiltInDevice) != 0});
    }
    ::RegCloseKey(key);
    // COM2 before COM10, as a person counts.
    std::sort(ports.begin(), ports.end(),
              [](const Port& a, const Port& b) { return comNumber(a.name) < comNumber(b.name); });
    return ports;
}

// The folders of the POSIX listing mean nothing here: the registry is the list.
std::vector<SerialPortList::Port> SerialPortList::list(const std::string&, const std::string&) {
    return list();
}

SerialPortList::Kind SerialPortList::kindOf(const std::string& path) {
    const std::string name = comName(path);
    if (!name.empty()) {
        for (const Port& p : list()) {
            if (p.name == name) return {true, "a serial port"};
        }
        return {false, ""};
    }
    const std::string device = deviceKind(path);
    if (!device.empty()) return {false, device, true};
    const DWORD attributes = ::GetFileAttributesW(Win32Text::wide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return {false, ""};
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return {false, "a folder"};
    return {false, "a regular file"};
}

SerialPortList::Port SerialPortList::entryFor(const std::string& name) {
    const std::string com = comName(name);
    for (const Port& p : list()) {
        if (p.name == com) return p;
    }
    return {com.empty() ? name : com, com.empty() ? name : com, false};
}

std::string SerialPortList::absoluteName(const std::string& name) { return name; }

bool SerialPortList::names(const std::string& name, const Port& port) {
    if (name.empty()) return false;
    const std::string com = comName(name);
    return com.empty() ? name == port.name : com == port.name;
}
