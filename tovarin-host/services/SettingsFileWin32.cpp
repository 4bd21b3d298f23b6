#include <windows.h>

#include <cerrno>
#include <cstring>
#include <cwchar>

#include "services/SettingsFile.h"
#include "services/Win32Link.h"
#include "services/Win32Text.h"

namespace {

std::wstring environment(const wchar_t* name) {
    wchar_t value[32768];
    const DWORD n = ::GetEnvironmentVariableW(name, value, sizeof value / sizeof value[0]);
    return n > 0 && n < sizeof value / sizeof value[0] ? std::wstring(value, n) : std::wstring();
}

std::string::size_type lastSeparator(const std::string& path) { return path.find_last_of("\\/"); }

std::string folderOf(const std::string& path) {
    const auto slash = lastSeparator(path);
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
    const auto slash = lastSeparator(path);
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string cannotRead(DWORD error) {
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
        return std::string("cannot be read: ") + std::strerror(ENOENT);
    }
    return "cannot be read: " + Win32Text::errorMessage(error);
}

bool isMissing(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

constexpr char TooLarge[] = "is larger than 1 MiB, which no settings file is; it was not read";

// The name the system's calls are given: the whole path in the form that
// takes more than MAX_PATH (260) characters, \\?\C:\... or
// \\?\UNC\server\share\..., made by the system's own rules for what a
// path means (a relative one, / for \, a trailing dot).
std::wstring systemName(const std::string& path) {
    const std::wstring given = Win32Text::wide(path);
    if (given.compare(0, 4, L"\\\\?\\") == 0) return given;
    const DWORD n = ::GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
    if (n == 0) return given;
    std::wstring full(n, L'\0');
    const DWORD written = ::GetFullPathNameW(given.c_str(), n, full.data(), nullptr);
    if (written == 0 || written >= n) return given;
    full.resize(written);
    if (full.compare(0, 4, L"\\\\.\\") == 0) return full;
    if (full.compare(0, 2, L"\\\\") == 0) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

// Where the folders a path may need start: past its drive (C:\), its share
// (\\server\share\) or the volume of a \\?\ name, none of which is made.
std::size_t rootLength(const std::wstring& path) {
    const auto past = [&](std::size_t from, int parts) {
        for (int i = 0; i < parts; ++i) {
            const auto slash = path.find(L'\\', from);
            if (slash == std::wstring::npos) return path.size();
            from = slash + 1;
        }
        return from;
    };
    if (path.compare(0, 8, L"\\\\?\\UNC\\") == 0) return past(8, 2);
    if (path.compare(0, 4, L"\\\\?\\") == 0) return past(4, 1);
    if (path.compare(0, 2, L"\\\\") == 0) return past(2, 2);
    return path.size() >= 3 && path[1] == L':' ? 3 : 0;
}

// Every folder above `name` (a systemName), made where missing. A folder
// that is there may still refuse to be made again in other words than
// "already exists" (a share's, one the user may not write in).
bool makeParents(const std::wstring& name) {
    for (auto slash = name.find(L'\\', rootLength(name)); slash != std::wstring::npos;
         slash = name.find(L'\\', slash + 1)) {
        const std::wstring dir = name.substr(0, slash);
        if (::CreateDirectoryW(dir.c_str(), nullptr)) continue;
        const DWORD error = ::GetLastError();
        const DWORD attributes = ::GetFileAttributesW(dir.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            continue;
        }
        ::SetLastError(error);
        return false;
    }
    return true;
}

// Through a symbolic link the file that changes is the link's target,
// followed link by link so that a link whose target does not exist yet
// stays a link and its target is created.
std::string targetOf(const std::string& file) {
    std::string path = file;
    // As many links as Windows itself follows in one path.
    for (int hops = 0; hops < 63; ++hops) {
        std::string to;
        if (!Win32Link::target(path, to)) return path;
        path = to;
    }
    return path;
}

// A DOS device name (NUL, CON, COM3, "COM3.ini" too) names a device in every
// folder: opening it could block, or reset a focuser on that port.
bool isDeviceName(const std::string& path) {
    if (path.compare(0, 4, "\\\\.\\") == 0 || path.compare(0, 4, "//./") == 0) return true;
    const auto slash = lastSeparator(path);
    std::string base = path.substr(slash == std::string::npos ? 0 : slash + 1);
    base = base.substr(0, base.find_first_of(".:"));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    for (char& c : base) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL" || base == "CONIN$" ||
        base == "CONOUT$") {
        return true;
    }
    return base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) &&
           base[3] >= '1' && base[3] <= '9';
}

constexpr char NotAFile[] =
    "is not a regular file but a device; settings are read only from a regular file";

// One save at a time per file, across processes: an exclusive lock on a
// file beside it, which stays (hidden) for the next save.
HANDLE takeSaveLock(const std::string& where) {
    HANDLE lock = ::CreateFileW(systemName(SettingsFile::lockPath(where)).c_str(),
                                GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (lock == INVALID_HANDLE_VALUE) return lock;
    OVERLAPPED whole{};
    if (!::LockFileEx(lock, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &whole)) {
        const DWORD error = ::GetLastError();
        ::CloseHandle(lock);
        ::SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    return lock;
}

// Under the lock no other save is under way, so every temporary is stale.
void removeStaleTemporaries(const std::string& where) {
    const std::string folder = folderOf(where);
    WIN32_FIND_DATAW found{};
    HANDLE search =
        ::FindFirstFileW(systemName(SettingsFile::temporaryPrefix(where) + "*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        ::DeleteFileW(systemName(folder + "\\" + Win32Text::utf8(found.cFileName)).c_str());
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
}

bool writeWhole(const std::wstring& name, const std::string& body, DWORD& error) {
    HANDLE out = ::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) {
        error = ::GetLastError();
        return false;
    }
    bool ok = true;
    for (std::size_t done = 0; ok && done < body.size();) {
        DWORD n = 0;
        ok = ::WriteFile(out, body.data() + done, static_cast<DWORD>(body.size() - done), &n,
                         nullptr) != 0 &&
             n > 0;
        done += n;
    }
    ok = ok && ::FlushFileBuffers(out) != 0;
    if (!ok) error = ::GetLastError();
    ::CloseHandle(out);
    return ok;
}

// How long a save waits for a reader to let go of the file.
constexpr ULONGLONG ReplaceWaitMs = 1000;

bool isHeld(DWORD error) {
    return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION;
}

bool replaceFile(const std::string& file, const std::string& where, const std::string& body,
                 std::string& failure) {
    const std::wstring target = systemName(where);
    const std::wstring temporary =
        systemName(SettingsFile::temporaryPrefix(where) + std::to_string(::GetCurrentProcessId()) +
                   "-" + std::to_string(::GetTickCount64()));
    DWORD error = 0;
    if (!writeWhole(temporary, body, error)) {
        ::DeleteFileW(temporary.c_str());
        failure = file + ": cannot write beside it: " + Win32Text::errorMessage(error);
        return false;
    }
    // The old file's attributes (hidden, say) carry over, as its mode does on
    // Linux. One rename over it, never ReplaceFileW: wine's leaves a moment
    // with no file at all, in which a reader would find only defaults.
    // Windows renames over no file that is open, and a reader (another
    // tovarin-host loading it, a virus scanner) holds it only for a moment.
    const DWORD kept = ::GetFileAttributesW(target.c_str());
    const DWORD carried = kept == INVALID_FILE_ATTRIBUTES
                              ? 0
                              : kept & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                        FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
    if (carried != 0) ::SetFileAttributesW(temporary.c_str(), carried);
    const ULONGLONG giveUp = ::GetTickCount64() + ReplaceWaitMs;
    for (;;) {
        if (::MoveFileExW(temporary.c_str(), target.c_str(),
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            failure.clear();
            return true;
        }
        error = ::GetLastError();
        if (!isHeld(error) || ::GetTickCount64() >= giveUp) break;
        ::Sleep(5);
    }
    ::DeleteFileW(temporary.c_str());
    failure = file + ": cannot be replaced: " + Win32Text::errorMessage(error);
    if (isHeld(error)) failure += "; a program that has it open may be holding it";
    return false;
}

}  // namespace

std::string SettingsFile::defaultPath() {
    std::wstring base = environment(L"APPDATA");
    if (base.empty()) {
        const std::wstring profile = environment(L"USERPROFILE");
        base = profile.empty() ? L"." : profile + L"\\AppData\\Roaming";
    }
    return Win32Text::utf8(base) + "\\Tovarin\\settings.ini";
}

std::string SettingsFile::temporaryPrefix(const std::string& target) {
    return folderOf(target) + "\\." + nameOf(target) + ".tovarin-save-";
}

std::string SettingsFile::lockPath(const std::string& target) {
    return folderOf(target) + "\\." + nameOf(target) + ".tovarin-lock";
}

// A device name (COM3, NUL) is refused before it is opened, and what was
// opened is checked again: opening a serial port resets some focusers.
bool SettingsFile::read(const std::string& path, std::string& text, std::string& why,
                        bool& missing) {
    missing = false;
    if (isDeviceName(path)) {
        why = NotAFile;
        return false;
    }
    const std::wstring name = systemName(path);
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(name.c_str(), GetFileExInfoStandard, &data)) {
        const DWORD error = ::GetLastError();
        missing = isMissing(error);
        why = cannotRead(error);
        return false;
    }
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        why = std::string("cannot be read: ") + std::strerror(EISDIR);
        return false;
    }
    HANDLE in = ::CreateFileW(name.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (in == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        missing = isMissing(error);
        why = cannotRead(error);
        return false;
    }
    LARGE_INTEGER size{};
    if (::GetFileType(in) != FILE_TYPE_DISK) {
        why = NotAFile;
    } else if (::GetFileSizeEx(in, &size) && size.QuadPart > SettingsFile::MaxFileBytes) {
        why = TooLarge;
    }
    char buffer[4096];
    while (why.empty()) {
        DWORD n = 0;
        if (!::ReadFile(in, buffer, sizeof buffer, &n, nullptr)) {
            why = cannotRead(::GetLastError());
            break;
        }
        if (n == 0) break;
        text.append(buffer, n);
        // A file that grows while it is read is held to the same limit.
        if (text.size() > static_cast<std::size_t>(SettingsFile::MaxFileBytes)) why = TooLarge;
    }
    ::CloseHandle(in);
    return why.empty();
}

bool SettingsFile::update(const std::string& file, const Edit& edit, std::string& failure) {
    const std::string where = targetOf(file);
    // A link's target is created, but not the folders it lies in: a missing
    // one may be a drive that is not there, and a folder made in its place
    // would hide it.
    if (where != file &&
        ::GetFileAttributesW(systemName(folderOf(where)).c_str()) == INVALID_FILE_ATTRIBUTES) {
        failure = file + ": links to " + where + ", in a folder that does not exist (" +
                  folderOf(where) + ")";
        return false;
    }
    if (!makeParents(systemName(where))) {
        failure = file + ": cannot create its folder: " + Win32Text::errorMessage(::GetLastError());
        return false;
    }
    // A file the user made read-only is not to be replaced behind their back.
    const DWORD attributes = ::GetFileAttributesW(systemName(where).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        failure = file +
                  ": is read-only (its Read-only attribute is set), so the setting was not saved; "
                  "make it writable to save here";
        return false;
    }
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        failure = file + ": cannot be replaced: " + std::strerror(EISDIR);
        return false;
    }
    HANDLE lock = takeSaveLock(where);
    if (lock == INVALID_HANDLE_VALUE) {
        failure =
            file + ": cannot lock it for saving: " + Win32Text::errorMessage(::GetLastError());
        return false;
    }
    removeStaleTemporaries(where);
    // The file as it is now, whatever was saved or edited since it was loaded.
    std::string current;
    std::string why;
    bool missing = false;
    bool saved = SettingsFile::read(where, current, why, missing) || missing;
    if (!saved) failure = file + ": " + why + " (so the setting was not saved)";
    if (missing) current.clear();
    std::string body;
    saved =
        saved && edit(current, missing, body, failure) && replaceFile(file, where, body, failure);
    OVERLAPPED whole{};
    ::UnlockFileEx(lock, 0, 1, 0, &whole);
    ::CloseHandle(lock);
    return saved;
}
