/*
 * Feeds UTF-8 byte pieces through a std::ostream into the console buffer, whose callback records
 * each wide string it is handed. Each case then compares those calls in number, order and text, so
 * how the output is split matters as much as what it says.
 */
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/Win32ConsoleBuffer.h"

namespace {

struct ConsoleCase {
    const char* what;
    // What is put on the stream, piece by piece; an empty piece is a flush.
    std::vector<std::string> pieces;
    // What reaches the console's wide call, call by call.
    std::vector<std::wstring> shown;
};

TEST(Win32ConsoleBufferTest, WholeCharactersReachTheConsoleAtEachFlush) {
    // One byte short of 4096: with \xC2 added the piece ends inside a character, and the case
    // expects the 4095 letters in a call of their own, before the only flush.
    const std::string many(4095, 'a');
    // "\xB0" and "C" stay separate literals because a hex escape would take the C as another
    // digit.
    const ConsoleCase cases[] = {
        {"a degree sign",
         {"12.5 \xC2\xB0"
          "C\n",
          ""},
         {L"12.5 \u00B0C\n"}},
        {"nothing before a flush", {"Position 30000"}, {}},
        {"Cyrillic and a symbol past the BMP",
         {"\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD \xF0\x9F\x94\xAD", ""},
         {L"\u0418\u0432\u0430\u043D \U0001F52D"}},
        {"a character cut by the most held waits for its end",
         {many + "\xC2",
          "\xB0"
          "C",
          ""},
         {std::wstring(4095, L'a'), L"\u00B0C"}},
        {"a byte that is no UTF-8 is shown as such at a flush", {"a\xFF", ""}, {L"a\uFFFD"}},
        {"an empty flush calls nothing", {"", ""}, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::wstring> shown;
        // Declared after shown, which the callback holds by reference, so the buffer is destroyed
        // first.
        Win32ConsoleBuffer buffer([&](const std::wstring& text) { shown.push_back(text); });
        std::ostream stream(&buffer);
        for (const std::string& piece : c.pieces) {
            if (piece.empty()) {
                stream.flush();
            } else {
                stream << piece;
            }
        }
        // Compared while the buffer still lives, so only writes and explicit flushes count, not
        // its destruction.
        EXPECT_EQ(shown, c.shown) << c.what;
    }
}

}  // namespace
