/*
 * Matches a command byte for byte: the fixed ones by comparison, a move by its shape in isMove().
 * Anything else is Unknown, with steps left at 0.
 */
#include "simulator/WireGrammar.h"

#include <cstdlib>

namespace {

constexpr std::size_t CountWidth = 5;
constexpr std::size_t WidestCount = 6;

bool isMove(const std::string& c, int& steps) {
    const std::size_t shortest = 2 + CountWidth + 1;
    if (c.size() < shortest || c.size() > shortest + 1) return false;
    if (c[0] != 'C' || (c[1] != 'O' && c[1] != 'I') || c.back() != '#') return false;
    const std::string count = c.substr(2, c.size() - 3);
    const std::size_t digits = count.find_first_not_of(' ');
    if (digits == std::string::npos) return false;
    // Padding belongs to the five-character form, so six characters must all be digits:
    // "CO123456#" passes, "CO 12345#" does not.
    if (count.size() == WidestCount && digits != 0) return false;
    for (std::size_t i = digits; i < count.size(); ++i) {
        if (count[i] < '0' || count[i] > '9') return false;
    }
    // A lone 0 passes, so "CO    0#" is a move of no steps, while "CO00500#" is refused.
    if (count.size() - digits > 1 && count[digits] == '0') return false;
    const int magnitude = std::atoi(count.c_str() + digits);
    steps = c[1] == 'O' ? magnitude : -magnitude;
    return true;
}

}  // namespace

WireGrammar::Command WireGrammar::recognise(const std::string& c, int& steps) {
    steps = 0;
    if (c == "??#") return Command::Handshake;
    if (c == "?P#") return Command::Position;
    if (c == "?V#") return Command::Maximum;
    if (c == "?T#") return Command::Temperature;
    if (c == "CH#") return Command::Halt;
    if (isMove(c, steps)) return Command::Move;
    return Command::Unknown;
}

bool WireGrammar::isCommand(const std::string& text) {
    int steps = 0;
    return recognise(text, steps) != Command::Unknown;
}
