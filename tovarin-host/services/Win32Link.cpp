/*
 * Finds what a Windows symbolic link names, without needing the named file to exist. target()
 * opens the link itself, fetches its raw reparse data and hands it to parse(), which checks the
 * sizes and picks a name out of the bytes. A relative name is then joined to the folder part of
 * the link's own path. On failure target() returns false and leaves `to` as it was.
 */
#include "services/Win32Link.h"

#include <windows.h>
#include <winioctl.h>

#include <vector>

#include "services/Win32Text.h"

namespace {

// The layout of REPARSE_DATA_BUFFER for a symbolic link, which user-mode
// headers do not all declare.
constexpr DWORD SymlinkTag = 0xA000000C;  // IO_REPARSE_TAG_SYMLINK
constexpr ULONG RelativeFlag = 1;         // SYMLINK_FLAG_RELATIVE
constexpr std::size_t HeaderBytes = 8;    // tag, data length, reserved
// The 12 bytes are four 16-bit offsets and lengths, then the 32-bit flags; name offsets count from
// here.
constexpr std::size_t NamesStart = HeaderBytes + 12;

unsigned read16(const unsigned char* at) { return at[0] | at[1] << 8; }
unsigned long read32(const unsigned char* at) {
    return static_cast<unsigned long>(read16(at)) | static_cast<unsigned long>(read16(at + 2))
                                                        << 16;
}

// `offset` and `bytes` are in bytes, two to a character; the caller has checked that they fit.
std::wstring namesAt(const unsigned char* names, unsigned offset, unsigned bytes) {
    std::wstring out(bytes / 2, L'\0');
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = static_cast<wchar_t>(read16(names + offset + 2 * i));
    }
    return out;
}

}  // namespace

bool Win32Link::parse(const unsigned char* data, std::size_t size, std::wstring& to,
                      bool& relative) {
    // The size test comes first, since read32 needs bytes that a short buffer lacks.
    if (data == nullptr || size < NamesStart || read32(data) != SymlinkTag) return false;
    const std::size_t length = read16(data + 4);
    // `length` excludes the header. Requiring at least 12 keeps the subtraction for `namesBytes`
    // from wrapping below zero; exactly 12 leaves no room for names.
    if (HeaderBytes + length > size || length < NamesStart - HeaderBytes) return false;
    const unsigned substituteOffset = read16(data + 8);
    const unsigned substituteBytes = read16(data + 10);
    const unsigned printOffset = read16(data + 12);
    const unsigned printBytes = read16(data + 14);
    const unsigned long flags = read32(data + 16);
    const std::size_t namesBytes = HeaderBytes + length - NamesStart;
    const unsigned char* names = data + NamesStart;
    // The print name is the path as it was given; some tools leave it empty,
    // and then the substitute name ("\??\C:\...") says it.
    if (printBytes > 0 && printOffset + printBytes <= namesBytes) {
        to = namesAt(names, printOffset, printBytes);
    } else if (substituteBytes > 0 && substituteOffset + substituteBytes <= namesBytes) {
        to = namesAt(names, substituteOffset, substituteBytes);
        if (to.compare(0, 4, L"\\??\\") == 0) to.erase(0, 4);
    } else {
        return false;
    }
    relative = (flags & RelativeFlag) != 0;
    return !to.empty();
}

bool Win32Link::target(const std::string& path, std::string& to) {
    const std::wstring name = Win32Text::wide(path);
    const DWORD attributes = ::GetFileAttributesW(name.c_str());
    // Ordinary files and folders stop here; other kinds of reparse point go on and are turned down
    // by the tag check in parse().
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        return false;
    }
    // The link itself, not what it names, which need not exist.
    HANDLE link = ::CreateFileW(
        name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (link == INVALID_HANDLE_VALUE) return false;
    std::vector<unsigned char> data(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
    DWORD got = 0;
    const bool read = ::DeviceIoControl(link, FSCTL_GET_REPARSE_POINT, nullptr, 0, data.data(),
                                        static_cast<DWORD>(data.size()), &got, nullptr) != 0;
    ::CloseHandle(link);
    std::wstring named;
    bool relative = false;
    // Only the `got` bytes that the system filled in are parsed, not the whole buffer.
    if (!read || !parse(data.data(), got, named, relative)) return false;
    to = Win32Text::utf8(named);
    if (relative) {
        // For the link C:\a\link, the target ..\b becomes C:\a\..\b; a bare link name gives
        // .\..\b. The dots are left unresolved.
        const auto slash = path.find_last_of("\\/");
        to = (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) + "\\" + to;
    }
    return true;
}
