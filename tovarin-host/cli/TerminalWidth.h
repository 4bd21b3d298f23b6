#pragma once

// The width of the terminal that stdout shows on: the window size the system
// reports, asked again after each SIGWINCH, else $COLUMNS, else 80.
class TerminalWidth {
public:
    static constexpr int Fallback = 80;

    // Starts following window-size changes.
    static void install();
    static int columns();
    // The rule: the window's width when the system gives one (not 0), else a
    // whole positive $COLUMNS, else Fallback.
    static int choose(int windowColumns, const char* columnsVariable);
};
