// The C++ runtime pieces the plug-in needs, so that it needs no C++ runtime
// library at all: the host loads it into a process that has its own runtime,
// of whatever version, and the plug-in must neither clash with that one nor
// ask for one the machine lacks. Built without exceptions and RTTI, the
// plug-in's code needs only its one allocation and the table entry of a pure
// virtual function from the runtime; the C library does the rest.
//
// Linux: malloc and free from the C library; the library's version script
// keeps all of this local to the plug-in, so the host's own operator new is
// never replaced. macOS: the same from libSystem, kept private by the
// exported-symbols list. Windows, in Microsoft's C++ ABI: the process heap from
// KERNEL32.dll and the formatter of ucrtbase.dll, both part of every Windows 10.
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <new>

#if defined(_WIN32)

extern "C" {

// Code that uses floating point refers to this symbol, which Microsoft's
// runtime defines to bring in its floating-point support; ucrtbase needs none.
int _fltused = 0;

__declspec(dllimport) void* __stdcall GetProcessHeap();
__declspec(dllimport) void* __stdcall HeapAlloc(void* heap, unsigned long flags, std::size_t bytes);
__declspec(dllimport) int __stdcall HeapFree(void* heap, unsigned long flags, void* block);

// ucrtbase's one formatter behind every printf of the C99 family.
__declspec(dllimport) int __cdecl __stdio_common_vsprintf(unsigned long long options, char* buffer,
                                                          std::size_t count, const char* format,
                                                          void* locale, va_list arguments);

// mingw-w64's <cstdio> sends snprintf here. The controller relies on C99's
// promise: the text is always terminated, and the result is the length the
// whole text would have had. msvcrt's _snprintf keeps neither (-1 and no NUL
// on truncation); ucrtbase's formatter does, when asked for it.
int __cdecl __mingw_vsnprintf(char* buffer, std::size_t count, const char* format,
                              va_list arguments) {
    constexpr unsigned long long StandardSnprintfBehaviour = 0x2;
    return __stdio_common_vsprintf(StandardSnprintfBehaviour, buffer, count, format, nullptr,
                                   arguments);
}
}

namespace {
void* allocate(std::size_t bytes) { return HeapAlloc(GetProcessHeap(), 0, bytes); }
void release(void* block) { HeapFree(GetProcessHeap(), 0, block); }
}  // namespace

#else

#include <cstdlib>

extern "C" {
// A pure virtual function called through a half-built or half-destroyed
// object: a fault in the caller, with nothing sensible to return.
__attribute__((visibility("hidden"))) void __cxa_pure_virtual() { std::abort(); }
}

namespace {
void* allocate(std::size_t bytes) { return std::malloc(bytes); }
void release(void* block) { std::free(block); }
}  // namespace

#endif

// The factory's one allocation, new (std::nothrow) X2Focuser; the host
// deletes the driver through its interfaces, which ends in operator delete.
namespace std {
const nothrow_t nothrow{};
}

void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept {
    return allocate(bytes == 0 ? 1 : bytes);
}

void operator delete(void* block) noexcept {
    if (block != nullptr) release(block);
}

void operator delete(void* block, std::size_t) noexcept { operator delete(block); }
