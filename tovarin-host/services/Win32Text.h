#pragma once

#include <string>
#include <vector>

// Text across the Windows API: the program speaks UTF-8 everywhere, Windows's
// wide calls take UTF-16, and a failure is told in the system's own words.
class Win32Text {
public:
    static std::wstring wide(const std::string& utf8);
    static std::string utf8(const std::wstring& wide);
    // The program's command line as Windows keeps it, split into arguments
    // as Windows splits one, each in UTF-8; the program's name first.
    static std::vector<std::string> arguments();
    // "Access is denied. (error 5)": the system's message for `code`.
    static std::string errorMessage(unsigned long code);
};
