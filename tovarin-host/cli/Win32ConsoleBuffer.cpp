/*
 * Gathers a stream's bytes and passes them to a writer as UTF-16. No put area is set, so
 * characters arrive through overflow or xsputn and collect in pending, until a flush or a size
 * limit makes handOn convert and write them.
 */
#include "cli/Win32ConsoleBuffer.h"

#include <windows.h>

#include <iostream>

#include "services/Win32Text.h"

namespace {

// The bytes of `text` up to the start of a character its end cuts short.
std::size_t wholeCharacters(const std::string& text) {
    // Steps back over at most three continuation bytes to the last lead byte, whose value tells
    // the character's length. A text ending in C2, the first half of "°", loses that byte for now:
    // length 2 is more than the 1 byte there.
    const std::size_t size = text.size();
    for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
        const auto byte = static_cast<unsigned char>(text[size - back]);
        if ((byte & 0xC0) == 0x80) continue;
        const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        return length > back ? size - back : size;
    }
    return size;
}

// Past this a stream that is never flushed is handed on all the same.
constexpr std::size_t MostHeld = 4096;

void installOn(std::ostream& stream, DWORD which) {
    const HANDLE console = ::GetStdHandle(which);
    DWORD mode = 0;
    if (console == INVALID_HANDLE_VALUE || !::GetConsoleMode(console, &mode)) return;
    // What was written earlier goes out through the old buffer first, which keeps the output in
    // order.
    stream.flush();
    stream.rdbuf(new Win32ConsoleBuffer([console](const std::wstring& text) {
        DWORD written = 0;
        ::WriteConsoleW(console, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    }));
}

}  // namespace

Win32ConsoleBuffer::Win32ConsoleBuffer(Writer writer) : write(std::move(writer)) {}

void Win32ConsoleBuffer::installOnConsoles() {
    installOn(std::cout, STD_OUTPUT_HANDLE);
    installOn(std::cerr, STD_ERROR_HANDLE);
}

Win32ConsoleBuffer::int_type Win32ConsoleBuffer::overflow(int_type c) {
    // An eof brings no character to store; the answer only has to differ from eof to mean success.
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    pending += traits_type::to_char_type(c);
    if (pending.size() >= MostHeld) handOn(false);
    return c;
}

std::streamsize Win32ConsoleBuffer::xsputn(const char* s, std::streamsize n) {
    pending.append(s, static_cast<std::size_t>(n));
    if (pending.size() >= MostHeld) handOn(false);
    return n;
}

int Win32ConsoleBuffer::sync() {
    handOn(true);
    return 0;
}

void Win32ConsoleBuffer::handOn(bool everything) {
    const std::size_t whole = everything ? pending.size() : wholeCharacters(pending);
    if (whole == 0) return;
    write(Win32Text::wide(pending.substr(0, whole)));
    // A character cut short stays at the front of pending and is completed by the bytes that
    // follow.
    pending.erase(0, whole);
}
