/*
 * Settles the width to lay text out in from values its callers have looked up.
 */
#include "cli/TerminalWidth.h"

#include <cstdlib>

int TerminalWidth::choose(int windowColumns, const char* columnsVariable) {
    if (windowColumns > 0) return windowColumns;
    if (columnsVariable != nullptr) {
        char* end = nullptr;
        const long n = std::strtol(columnsVariable, &end, 10);
        // The whole text must be a number from 1 to 9999: "120" counts, while "120x", "" and "0"
        // give Fallback.
        if (end != columnsVariable && *end == '\0' && n > 0 && n < 10000)
            return static_cast<int>(n);
    }
    return Fallback;
}
