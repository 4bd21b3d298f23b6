#pragma once

#include <functional>
#include <streambuf>
#include <string>

// A stream's UTF-8 handed on in whole characters as UTF-16, for a Windows
// console's wide call: the console then shows "°C" whatever its code page,
// which the byte-wise write of the C runtime does not (wine shows "Â°C").
class Win32ConsoleBuffer : public std::streambuf {
public:
    using Writer = std::function<void(const std::wstring&)>;
    explicit Win32ConsoleBuffer(Writer write);

    // Puts such a buffer behind std::cout and std::cerr where each is a
    // console; files and pipes keep the bytes as they are. The buffers last
    // as long as the program, since the streams are flushed after main.
    static void installOnConsoles();

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int sync() override;

private:
    // Hands on what is held: everything on a flush, else up to a character
    // that the end cuts short.
    void handOn(bool everything);

    Writer write;
    std::string pending;
};
