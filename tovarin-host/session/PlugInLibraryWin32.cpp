/*
 * Answers PlugInLibrary's system questions through the Windows API, with paths turned from UTF-8
 * to wide characters on the way in and back on the way out.
 */
#include <windows.h>

#include "services/Win32Text.h"
#include "session/PlugInLibrary.h"

const char* PlugInLibrary::fileName() { return "Tovarin.dll"; }

char PlugInLibrary::separator() { return '\\'; }

std::string PlugInLibrary::programFolder() {
    std::wstring self(32768, L'\0');
    const DWORD n = ::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
    // A result as large as the buffer means the path was cut short, so it is not used.
    if (n == 0 || n >= self.size()) return ".";
    self.resize(n);
    return Win32Text::utf8(self.substr(0, self.find_last_of(L"\\/")));
}

bool PlugInLibrary::readable(const std::string& path) {
    const DWORD attributes = ::GetFileAttributesW(Win32Text::wide(path).c_str());
    // Tells only that the name exists and is no folder, not that the file may be opened.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::string PlugInLibrary::fullPath(const std::string& path) {
    const std::wstring given = Win32Text::wide(path);
    const DWORD n = ::GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
    if (n == 0) return path;
    std::wstring full(n, L'\0');
    // The first call counts the terminating null and this one does not: for C:\a.dll they give 9
    // and 8, and the resize drops the null. A result of n or more means the path outgrew the
    // buffer.
    const DWORD written = ::GetFullPathNameW(given.c_str(), n, full.data(), nullptr);
    if (written == 0 || written >= n) return path;
    full.resize(written);
    return Win32Text::utf8(full);
}

void* PlugInLibrary::openLibrary(const std::string& path, std::string& why) {
    std::wstring name = Win32Text::wide(path);
    for (wchar_t& c : name) {
        if (c == L'/') c = L'\\';
    }
    // Only a path is taken, never a search: a Tovarin.dll elsewhere on the
    // search path is not the one asked for. What it needs comes from its own
    // folder and the system's.
    const bool hasFolder = name.find(L'\\') != std::wstring::npos;
    // fullPath() gives back its input when it fails, so a bare name can still arrive here:
    // Tovarin.dll becomes .\Tovarin.dll.
    if (!hasFolder) name = L".\\" + name;
    HMODULE module = ::LoadLibraryExW(name.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr) why = Win32Text::errorMessage(::GetLastError());
    return reinterpret_cast<void*>(module);
}

void* PlugInLibrary::findSymbol(void* handle, const char* name) {
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(handle), name));
}

void PlugInLibrary::closeLibrary(void* handle) { ::FreeLibrary(static_cast<HMODULE>(handle)); }
