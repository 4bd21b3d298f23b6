#include <windows.h>

#include <cstdlib>

#include "cli/TerminalWidth.h"
#include "cli/Win32ConsoleBuffer.h"

bool TerminalWidth::stdoutIsTerminal() {
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

// The code page for what the C runtime writes (a --trace line); the
// streams go through the console's wide call.
void TerminalWidth::install() {
    ::SetConsoleOutputCP(CP_UTF8);
    Win32ConsoleBuffer::installOnConsoles();
}

// The window, not the buffer behind it: a console keeps thousands of columns
// of buffer in some settings, and a line as wide as that would wrap.
int TerminalWidth::columns() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    int window = 0;
    if (::GetConsoleScreenBufferInfo(::GetStdHandle(STD_OUTPUT_HANDLE), &info) != 0) {
        window = info.srWindow.Right - info.srWindow.Left + 1;
    }
    return choose(window, std::getenv("COLUMNS"));
}
