#pragma once

// The width of the terminal that stdout shows on: the window size the system
// reports, asked again after each SIGWINCH (on Windows, the console window's
// width, asked each time), else $COLUMNS, else 80.
class TerminalWidth {
public:
    static constexpr int Fallback = 80;

    // Whether stdout is a terminal (a console window on Windows), not a file or a pipe.
    static bool stdoutIsTerminal();
    // Starts following window-size changes; on Windows also has the console
    // show the program's UTF-8 ("°C") as such.
    static void install();
    static int columns();
    // The rule: the window's width when the system gives one (not 0), else a
    // whole positive $COLUMNS, else Fallback.
    static int choose(int windowColumns, const char* columnsVariable);
};
