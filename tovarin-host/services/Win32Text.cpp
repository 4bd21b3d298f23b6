/*
 * Converts text between UTF-8 and the UTF-16 of Windows's wide calls, and brings the command line
 * and system error messages into UTF-8 the same way. Each direction asks Windows twice: once to
 * measure, once to fill a string of exactly that size.
 */
#include "services/Win32Text.h"

#include <windows.h>
// After windows.h, whose types it needs.
#include <shellapi.h>

std::wstring Win32Text::wide(const std::string& utf8) {
    if (utf8.empty()) return std::wstring();
    // The length is passed outright, so n counts no terminating zero; if measuring fails the
    // result is empty, as for empty input.
    const int n =
        ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) {
        ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(),
                              n);
    }
    return out;
}

std::string Win32Text::utf8(const std::wstring& wide) {
    if (wide.empty()) return std::string();
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                        nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) {
        ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                              nullptr, nullptr);
    }
    return out;
}

std::vector<std::string> Win32Text::arguments() {
    std::vector<std::string> out;
    int count = 0;
    wchar_t** split = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    // A failed split still gives a list with a program name in first place.
    if (split == nullptr) return {"tovarin-host"};
    for (int i = 0; i < count; ++i) out.push_back(utf8(split[i]));
    ::LocalFree(split);
    return out;
}

std::string Win32Text::errorMessage(unsigned long code) {
    wchar_t* text = nullptr;
    // Windows allocates the buffer and puts its address in text, hence the cast and the LocalFree
    // below; inserts such as %1 stay as written, since no arguments are passed.
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<LPWSTR>(&text),
        0, nullptr);
    std::wstring message = n > 0 && text != nullptr ? std::wstring(text, n) : std::wstring();
    if (text != nullptr) ::LocalFree(text);
    // The closing full stop and line break go so that the code can follow on one line: in English,
    // 5 gives "Access is denied (error 5)".
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                                message.back() == L' ' || message.back() == L'.')) {
        message.pop_back();
    }
    std::string out = utf8(message);
    if (out.empty()) out = "system error";
    return out + " (error " + std::to_string(code) + ")";
}
