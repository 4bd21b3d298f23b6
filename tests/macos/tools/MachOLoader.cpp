// A test-only Mach-O loader for Linux, preloaded into the unchanged
// tovarin-host: dlopen of a Mach-O file (universal or thin) maps the slice of
// the running CPU, applies its rebase and bind opcodes with libSystem's names
// resolved to glibc's, and dlsym answers from the file's export trie. Every
// other file goes to the system's own dlopen. Never shipped: it exists so that
// the dylib a Mac would load runs a whole session here.
//
// It refuses what it cannot do faithfully: another library than libSystem,
// an unknown opcode, a symbol with no stand-in. What a Mac's dyld does beyond
// this (code-signature checks, chained fixups, two-level namespaces of more
// than one library) the plug-in does not need.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <strings.h>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Mach-O numbers in the host's byte order, except FatMagic, which is compared after bigEndian32
// has put the bytes in order.
constexpr std::uint32_t FatMagic = 0xcafebabe;  // big-endian on disk
constexpr std::uint32_t MachMagic64 = 0xfeedfacf;
constexpr std::uint32_t CpuX86_64 = 0x01000007;
constexpr std::uint32_t CpuArm64 = 0x0100000c;
constexpr std::uint32_t LcSegment64 = 0x19;
constexpr std::uint32_t LcDyldInfo = 0x22;
constexpr std::uint32_t LcDyldInfoOnly = 0x80000022;
constexpr std::uint32_t LcLoadDylib = 0x0c;
constexpr std::uint32_t LcLoadWeakDylib = 0x80000018;
constexpr std::uint32_t LcReexportDylib = 0x8000001f;
constexpr std::uint32_t MhDylib = 6;
constexpr std::uint32_t ModInitFuncPointers = 0x9;
constexpr char LibSystem[] = "/usr/lib/libSystem.B.dylib";

#if defined(__x86_64__)
constexpr std::uint32_t OwnCpu = CpuX86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t OwnCpu = CpuArm64;
#else
#error "the loader runs x86_64 and arm64 slices only"
#endif

// One LC_SEGMENT_64 command. vmaddr is used directly as an offset from Image::base, which relies
// on the dylib being linked at address 0; prot holds Mach's bits, 1 for read, 2 for write and 4
// for execute.
struct Segment {
    std::uint64_t vmaddr, vmsize, fileoff, filesize;
    std::uint32_t prot;
};

// A loaded file. It owns the mapping of size bytes at base, which dlclose unmaps; exportTrie
// points into that mapping, as the file itself is unmapped before dlopen returns. The address of
// the heap copy kept in images is the handle the caller gets.
struct Image {
    unsigned char* base;
    std::size_t size;
    Segment segments[16];
    int segmentCount;
    const unsigned char* exportTrie;
    std::size_t exportSize;
};

// Our handles, to tell them from the system's.
Image* images[8];

char lastError[512];
bool errorPending = false;

void* (*systemDlopen)(const char*, int);
void* (*systemDlsym)(void*, const char*);
int (*systemDlclose)(void*);
char* (*systemDlerror)();

// dlvsym is ours to call: the preloaded dlsym would only find itself.
void findSystemFunctions() {
    if (systemDlsym != nullptr) return;
    // glibc 2.34 moved dlsym from libdl into libc under a new symbol version. Before that it
    // carries the platform's baseline version, 2.17 on arm64 and 2.2.5 on x86_64.
    static const char* const versions[] = {"GLIBC_2.34", "GLIBC_2.17", "GLIBC_2.2.5"};
    for (const char* version : versions) {
        systemDlsym =
            reinterpret_cast<void* (*)(void*, const char*)>(dlvsym(RTLD_NEXT, "dlsym", version));
        if (systemDlsym != nullptr) break;
    }
    if (systemDlsym == nullptr) std::abort();
    // RTLD_NEXT searches only the libraries after this one; a default search would find the
    // functions defined below and recurse without end.
    systemDlopen = reinterpret_cast<void* (*)(const char*, int)>(systemDlsym(RTLD_NEXT, "dlopen"));
    systemDlclose = reinterpret_cast<int (*)(void*)>(systemDlsym(RTLD_NEXT, "dlclose"));
    systemDlerror = reinterpret_cast<char* (*)()>(systemDlsym(RTLD_NEXT, "dlerror"));
}

// Keeps the message, cut to fit lastError, and returns null so that a caller can report and leave
// in one statement. The functions that return bool call it and then return false.
void* fail(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(lastError, sizeof lastError, format, arguments);
    va_end(arguments);
    errorPending = true;
    return nullptr;
}

// --- libSystem, in glibc's terms ----------------------------------------------

std::uintptr_t stackGuard = 0x5a17c0de5a17c0deu;

[[noreturn]] void stubBinderCalled() {
    std::fputs("macho-loader: dyld_stub_binder called, but every lazy pointer was bound\n", stderr);
    std::abort();
}

#if defined(__aarch64__)
// Linux's arm64 va_list, as its procedure-call standard lays it out.
struct VaList {
    void* stack;  // the next argument passed on the stack
    void* generalTop;
    void* vectorTop;
    int generalOffset;  // from 0 up: the registers are used up
    int vectorOffset;
};
static_assert(sizeof(VaList) == sizeof(va_list), "Linux's arm64 va_list");

// Darwin's arm64 convention passes every variadic argument on the stack, in
// 8-byte slots; Linux's passes them in registers first. Told that every
// register is used up, glibc's va_arg reads them where Darwin put them.
int darwinSnprintf(char* buffer, std::size_t size, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    VaList layout;
    std::memcpy(&layout, &arguments, sizeof layout);
    // va_start leaves negative offsets here, the bytes of register area still unread. At 0, va_arg
    // takes each value from stack, which va_start pointed at the first stack argument; the three
    // named parameters travel in registers, so that is the first variadic one.
    layout.generalOffset = 0;
    layout.vectorOffset = 0;
    va_list onTheStack;
    std::memcpy(&onTheStack, &layout, sizeof layout);
    int n = std::vsnprintf(buffer, size, format, onTheStack);
    va_end(arguments);
    return n;
}

// Darwin's arm64 va_list is a plain pointer to those slots.
int darwinVsnprintf(char* buffer, std::size_t size, const char* format, void* slots) {
    // The two register tops can be null: with both offsets at 0, va_arg never reads them.
    VaList layout{slots, nullptr, nullptr, 0, 0};
    va_list arguments;
    std::memcpy(&arguments, &layout, sizeof layout);
    return std::vsnprintf(buffer, size, format, arguments);
}
#endif

struct StandIn {
    const char* name;
    void* address;
};

// Asked before glibc, so that an entry wins over a glibc function of the same name: on arm64
// _snprintf must reach the wrapper, because glibc's own would look for the arguments in registers.
// ___stack_chk_guard binds to the variable's address, not its value, as compiled code loads the
// guard through that pointer.
const StandIn StandIns[] = {
    {"dyld_stub_binder", reinterpret_cast<void*>(&stubBinderCalled)},
    {"___stack_chk_guard", &stackGuard},
    {"___bzero", reinterpret_cast<void*>(&bzero)},
#if defined(__aarch64__)
    {"_snprintf", reinterpret_cast<void*>(&darwinSnprintf)},
    {"_vsnprintf", reinterpret_cast<void*>(&darwinVsnprintf)},
#endif
};

void* resolve(const char* name) {
    for (const StandIn& s : StandIns) {
        if (std::strcmp(s.name, name) == 0) return s.address;
    }
    // C names carry one leading underscore in Mach-O.
    if (name[0] != '_') return nullptr;
    return systemDlsym(RTLD_DEFAULT, name + 1);
}

// --- reading ------------------------------------------------------------------

std::uint32_t bigEndian32(const unsigned char* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// Copies the bytes because p may not be aligned for T. They are taken in the host's order, which
// is little-endian like the slices for both CPUs.
template <typename T>
T read(const unsigned char* p) {
    T value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

// Reads an unsigned LEB128 number and moves p past it: seven bits a byte, lowest first, with the
// top bit set while more follow. The bytes 0x88 0x02 give 8 + (2 << 7) = 264. Input that stops
// early gives the bits read so far, or 0 when p is already at end.
std::uint64_t uleb(const unsigned char*& p, const unsigned char* end) {
    std::uint64_t value = 0;
    for (int shift = 0; p < end && shift < 64; shift += 7) {
        unsigned char byte = *p++;
        value |= std::uint64_t(byte & 0x7f) << shift;
        if ((byte & 0x80) == 0) break;
    }
    return value;
}

std::int64_t sleb(const unsigned char*& p, const unsigned char* end) {
    std::int64_t value = 0;
    int shift = 0;
    unsigned char byte = 0;
    while (p < end && shift < 64) {
        byte = *p++;
        value |= std::int64_t(byte & 0x7f) << shift;
        shift += 7;
        if ((byte & 0x80) == 0) break;
    }
    // Bit 0x40 of the last byte is the sign, spread here over the bits above those read: the
    // single byte 0x7f gives 127 | -128 = -1. With 64 bits or more read there is nothing left to
    // fill, and the shift would be undefined.
    if (shift < 64 && (byte & 0x40) != 0) value |= -(std::int64_t(1) << shift);
    return value;
}

// The slice of this CPU inside a universal file, or the whole thin file.
const unsigned char* ownSlice(const unsigned char* file, std::size_t size, std::size_t& sliceSize) {
    if (size >= 8 && bigEndian32(file) == FatMagic) {
        std::uint32_t count = bigEndian32(file + 4);
        // Entries of 20 bytes follow the 8-byte header, with the CPU type at 0, the offset at 8
        // and the size at 12. An entry is read only if it lies wholly in the file: the second one
        // needs 8 + 20 * 2 = 48 bytes.
        for (std::uint32_t i = 0; i < count && 8 + 20 * (i + 1) <= size; ++i) {
            const unsigned char* arch = file + 8 + 20 * i;
            std::uint32_t offset = bigEndian32(arch + 8);
            sliceSize = bigEndian32(arch + 12);
            if (bigEndian32(arch) == OwnCpu && offset + sliceSize <= size) return file + offset;
        }
        return nullptr;
    }
    sliceSize = size;
    return file;
}

bool isMachO(const unsigned char* file, std::size_t size) {
    return size >= 4 && (bigEndian32(file) == FatMagic || read<std::uint32_t>(file) == MachMagic64);
}

// --- fix-ups ------------------------------------------------------------------

unsigned char* segmentAddress(Image& image, std::uint64_t segment, std::uint64_t offset) {
    if (segment >= std::uint64_t(image.segmentCount)) return nullptr;
    const Segment& s = image.segments[segment];
    // A fix-up writes eight bytes, so in a segment of 0x4000 bytes the last offset allowed is
    // 0x3ff8.
    if (offset + 8 > s.vmsize) return nullptr;
    return image.base + s.vmaddr + offset;
}

// Runs the rebase opcodes, which move a segment and offset along and slide the pointers they stop
// at. The first failure ends it; for a place outside its segment no message is set here, and
// loadSlice supplies one.
bool rebase(Image& image, const unsigned char* p, const unsigned char* end) {
    std::uint64_t segment = 0, offset = 0;
    auto slide = [&]() {
        unsigned char* at = segmentAddress(image, segment, offset);
        if (at == nullptr) return false;
        // A pointer in the file counts from address 0, so the base is the whole slide: 0x1000
        // becomes base + 0x1000.
        std::uint64_t value =
            read<std::uint64_t>(at) + reinterpret_cast<std::uintptr_t>(image.base);
        std::memcpy(at, &value, 8);
        return true;
    };
    while (p < end) {
        // The high half of the byte is the operation, the low half a small operand: 0x53 slides
        // three pointers in a row.
        unsigned char opcode = *p & 0xf0, immediate = *p & 0x0f;
        ++p;
        switch (opcode) {
            case 0x00:
                return true;
            case 0x10:
                break;  // pointer type: every rebase here is a plain pointer
            case 0x20:
                segment = immediate;
                offset = uleb(p, end);
                break;
            case 0x30:
                offset += uleb(p, end);
                break;
            case 0x40:
                offset += immediate * 8u;
                break;
            case 0x50:
                for (unsigned i = 0; i < immediate; ++i, offset += 8)
                    if (!slide()) return false;
                break;
            case 0x60: {
                std::uint64_t times = uleb(p, end);
                for (std::uint64_t i = 0; i < times; ++i, offset += 8)
                    if (!slide()) return false;
                break;
            }
            case 0x70:
                if (!slide()) return false;
                offset += 8 + uleb(p, end);
                break;
            case 0x80: {
                // The declarators are evaluated left to right, so the count is taken from the
                // stream before the skip. A count of 3 with a skip of 8 slides the pointers at
                // offset, offset + 16 and offset + 32.
                std::uint64_t times = uleb(p, end), skip = uleb(p, end);
                for (std::uint64_t i = 0; i < times; ++i, offset += 8 + skip)
                    if (!slide()) return false;
                break;
            }
            default:
                fail("rebase opcode 0x%02x is not known", opcode);
                return false;
        }
    }
    return true;
}

// Binds (plain, lazy and weak streams alike; the lazy one is bound now, so
// dyld_stub_binder is never needed).
bool bind(Image& image, const unsigned char* p, const unsigned char* end, bool lazy) {
    // This state lasts from one opcode to the next, and beyond DONE in the lazy stream, so an
    // entry needs to give only what differs from the one before.
    std::uint64_t segment = 0, offset = 0;
    std::int64_t addend = 0;
    const char* symbol = nullptr;
    auto put = [&]() {
        unsigned char* at = segmentAddress(image, segment, offset);
        if (at == nullptr || symbol == nullptr) return false;
        void* target = resolve(symbol);
        if (target == nullptr) {
            fail("no stand-in for libSystem's %s", symbol);
            return false;
        }
        std::uint64_t value = reinterpret_cast<std::uintptr_t>(target) + addend;
        std::memcpy(at, &value, 8);
        return true;
    };
    while (p < end) {
        unsigned char opcode = *p & 0xf0, immediate = *p & 0x0f;
        ++p;
        switch (opcode) {
            case 0x00:
                if (!lazy) return true;
                break;  // the lazy stream ends each entry with DONE
            case 0x10:
            case 0x30:
                // The only library is libSystem (ordinal 1), checked at load.
                break;
            case 0x20:
                // The ordinal is not used, but its bytes must be consumed or they would be run as
                // opcodes.
                uleb(p, end);
                break;
            // symbol points into the stream, which stays mapped until dlopen is done. The flags in
            // the low four bits are not read, so a weak import without a counterpart fails the
            // load like any other.
            case 0x40:
                symbol = reinterpret_cast<const char*>(p);
                while (p < end && *p != 0) ++p;
                ++p;
                break;
            case 0x50:
                break;  // pointer type
            case 0x60:
                addend = sleb(p, end);
                break;
            case 0x70:
                segment = immediate;
                offset = uleb(p, end);
                break;
            case 0x80:
                // A step back arrives as a huge unsigned number; the 64-bit addition wraps and
                // lands on the lower offset.
                offset += uleb(p, end);
                break;
            case 0x90:
                if (!put()) return false;
                offset += 8;
                break;
            case 0xa0:
                if (!put()) return false;
                offset += 8 + uleb(p, end);
                break;
            case 0xb0:
                if (!put()) return false;
                offset += 8 + immediate * 8u;
                break;
            case 0xc0: {
                std::uint64_t times = uleb(p, end), skip = uleb(p, end);
                for (std::uint64_t i = 0; i < times; ++i, offset += 8 + skip)
                    if (!put()) return false;
                break;
            }
            default:
                fail("bind opcode 0x%02x is not known", opcode);
                return false;
        }
    }
    return true;
}

// --- loading ------------------------------------------------------------------

void* loadSlice(const unsigned char* slice, std::size_t size, const char* path) {
    if (size < 32 || read<std::uint32_t>(slice) != MachMagic64)
        return fail("%s: not a 64-bit Mach-O file", path);
    if (read<std::uint32_t>(slice + 4) != OwnCpu) return fail("%s: no slice for this CPU", path);
    if (read<std::uint32_t>(slice + 12) != MhDylib) return fail("%s: not a dylib", path);
    std::uint32_t commands = read<std::uint32_t>(slice + 16);

    Image image{};
    const unsigned char* info = nullptr;
    const unsigned char* sections[64];
    int sectionCount = 0;
    const unsigned char* command = slice + 32;
    for (std::uint32_t i = 0; i < commands; ++i) {
        if (command + 8 > slice + size) return fail("%s: load commands run past the file", path);
        std::uint32_t kind = read<std::uint32_t>(command),
                      length = read<std::uint32_t>(command + 4);
        if (kind == LcSegment64) {
            if (image.segmentCount == 16) return fail("%s: too many segments", path);
            Segment& s = image.segments[image.segmentCount++];
            s.vmaddr = read<std::uint64_t>(command + 24);
            s.vmsize = read<std::uint64_t>(command + 32);
            s.fileoff = read<std::uint64_t>(command + 40);
            s.filesize = read<std::uint64_t>(command + 48);
            s.prot = read<std::uint32_t>(command + 60);
            std::uint32_t count = read<std::uint32_t>(command + 64);
            // Section headers of 80 bytes follow the 72-byte segment command, the second at 72 +
            // 80 = 152. They are kept as pointers into the file, to find the initialisers later.
            for (std::uint32_t k = 0; k < count && sectionCount < 64; ++k)
                sections[sectionCount++] = command + 72 + 80 * k;
            if (s.fileoff + s.filesize > size)
                return fail("%s: a segment runs past the file", path);
            if (s.vmaddr + s.vmsize > image.size) image.size = s.vmaddr + s.vmsize;
        } else if (kind == LcDyldInfo || kind == LcDyldInfoOnly) {
            info = command;
        } else if (kind == LcLoadDylib || kind == LcLoadWeakDylib || kind == LcReexportDylib) {
            const char* name =
                reinterpret_cast<const char*>(command + read<std::uint32_t>(command + 8));
            if (std::strcmp(name, LibSystem) != 0)
                return fail("%s needs %s, and only libSystem has stand-ins", path, name);
        }
        command += length;
    }
    if (info == nullptr)
        return fail("%s: no dyld information (chained fix-ups are not read)", path);

    // Anonymous memory starts as zeros, so the part of a segment beyond its filesize needs no
    // clearing. It is writable for now because the segments are copied in and fixed up before they
    // get their own protection.
    void* mapping =
        ::mmap(nullptr, image.size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) return fail("%s: cannot map %zu bytes", path, image.size);
    image.base = static_cast<unsigned char*>(mapping);
    for (int i = 0; i < image.segmentCount; ++i) {
        const Segment& s = image.segments[i];
        std::memcpy(image.base + s.vmaddr, slice + s.fileoff, s.filesize);
    }

    // The command holds pairs of offset and size: rebase at 8, bind at 16, weak bind at 24, lazy
    // bind at 32 and exports at 40. Offsets count from the start of the slice, not of a universal
    // file.
    auto stream = [&](int at) { return slice + read<std::uint32_t>(info + at); };
    auto length = [&](int at) { return std::size_t(read<std::uint32_t>(info + at)); };
    // Rebase must come first: run after the binds, it would add the base to lazy pointers that
    // already hold real addresses. An absent stream has size 0 and succeeds at once.
    bool fixed = rebase(image, stream(8), stream(8) + length(12)) &&
                 bind(image, stream(16), stream(16) + length(20), false) &&
                 bind(image, stream(24), stream(24) + length(28), false) &&
                 bind(image, stream(32), stream(32) + length(36), true);
    if (!fixed) {
        ::munmap(mapping, image.size);
        // A message from bind or rebase says more and is kept. The test works because dlopen
        // cleared errorPending at the start.
        if (!errorPending) fail("%s: a fix-up lies outside its segment", path);
        return nullptr;
    }
    // The trie lies in __LINKEDIT, mapped with the rest.
    for (int i = 0; i < image.segmentCount; ++i) {
        const Segment& s = image.segments[i];
        std::uint64_t at = read<std::uint32_t>(info + 40);
        // Turns the trie's file offset into an address: 0x5100, in a segment with fileoff 0x5000
        // and vmaddr 0x8000, lies at base + 0x8100.
        if (at >= s.fileoff && at + length(44) <= s.fileoff + s.filesize)
            image.exportTrie = image.base + s.vmaddr + (at - s.fileoff);
    }
    image.exportSize = image.exportTrie != nullptr ? length(44) : 0;

    for (int i = 0; i < image.segmentCount; ++i) {
        const Segment& s = image.segments[i];
        // Only now, as rebase and bind may have written to segments that become read-only here.
        int prot = (s.prot & 1 ? PROT_READ : 0) | (s.prot & 2 ? PROT_WRITE : 0) |
                   (s.prot & 4 ? PROT_EXEC : 0);
        if (s.vmsize > 0) ::mprotect(image.base + s.vmaddr, s.vmsize, prot);
    }
    // arm64 does not keep its instruction cache in step with data writes, so this must come after
    // the code is copied and before the initialisers run.
    __builtin___clear_cache(reinterpret_cast<char*>(image.base),
                            reinterpret_cast<char*>(image.base + image.size));

    // Static initialisers, in the order the file lists them.
    for (int i = 0; i < sectionCount; ++i) {
        const unsigned char* section = sections[i];
        if ((read<std::uint32_t>(section + 64) & 0xff) != ModInitFuncPointers) continue;
        std::uint64_t address = read<std::uint64_t>(section + 32),
                      bytes = read<std::uint64_t>(section + 40);
        // The pointers are read from the mapping, where rebase has already added the base, and not
        // from the file.
        for (std::uint64_t at = 0; at + 8 <= bytes; at += 8)
            reinterpret_cast<void (*)()>(read<std::uint64_t>(image.base + address + at))();
    }

    for (Image*& slot : images) {
        if (slot == nullptr) {
            slot = new Image(image);
            return slot;
        }
    }
    ::munmap(mapping, image.size);
    return fail("%s: too many Mach-O files open at once", path);
}

// The export trie: edges spell the name, a terminal node holds its address.
void* findExport(const Image& image, const char* wanted) {
    const unsigned char* trie = image.exportTrie;
    const unsigned char* end = trie + image.exportSize;
    const unsigned char* node = trie;
    const char* rest = wanted;
    while (node < end) {
        const unsigned char* p = node;
        std::uint64_t terminal = uleb(p, end);
        // terminal is the length of the node's export data. 0 here means that the name is only the
        // beginning of longer ones.
        if (*rest == '\0') {
            if (terminal == 0) return nullptr;
            std::uint64_t flags = uleb(p, end);
            if (flags != 0) return nullptr;  // re-exports and stub-and-resolver: not ours
            return image.base + uleb(p, end);
        }
        p += terminal;
        if (p >= end) return nullptr;
        unsigned children = *p++;
        const unsigned char* next = nullptr;
        for (unsigned i = 0; i < children && next == nullptr; ++i) {
            const char* edge = reinterpret_cast<const char*>(p);
            std::size_t n = std::strlen(edge);
            p += n + 1;
            std::uint64_t child = uleb(p, end);
            // For _foo with the edges _f and then oo, rest goes from _foo to oo to an empty
            // string. A child's number is read even when its edge does not match, since the next
            // edge starts after it.
            if (std::strncmp(rest, edge, n) == 0) {
                rest += n;
                next = trie + child;
            }
        }
        if (next == nullptr) return nullptr;
        node = next;
    }
    return nullptr;
}

Image* ownImage(void* handle) {
    for (Image* image : images) {
        if (image != nullptr && image == handle) return image;
    }
    return nullptr;
}

}  // namespace

extern "C" {

// Takes a file over only when it opens and starts with a Mach-O magic number; a bare name to be
// looked up on the library path goes to the system unchanged. The flags play no part for a Mach-O
// file, whose symbols are all bound at load.
__attribute__((visibility("default"))) void* dlopen(const char* path, int flags) {
    findSystemFunctions();
    errorPending = false;
    if (path == nullptr) return systemDlopen(path, flags);
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_size < 4) {
        if (fd >= 0) ::close(fd);
        return systemDlopen(path, flags);
    }
    std::size_t size = std::size_t(st.st_size);
    void* file = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (file == MAP_FAILED) return systemDlopen(path, flags);
    const auto* bytes = static_cast<const unsigned char*>(file);
    if (!isMachO(bytes, size)) {
        ::munmap(file, size);
        return systemDlopen(path, flags);
    }
    std::size_t sliceSize = 0;
    const unsigned char* slice = ownSlice(bytes, size, sliceSize);
    void* handle = slice != nullptr
                       ? loadSlice(slice, sliceSize, path)
                       : fail("%s: a universal file without a slice for this CPU", path);
    ::munmap(file, size);
    if (handle != nullptr && std::getenv("MACHO_LOADER_VERBOSE") != nullptr)
        std::fprintf(stderr, "macho-loader: %s, %s slice mapped at %p\n", path,
                     OwnCpu == CpuArm64 ? "arm64" : "x86_64",
                     static_cast<void*>(static_cast<Image*>(handle)->base));
    return handle;
}

__attribute__((visibility("default"))) void* dlsym(void* handle, const char* name) {
    findSystemFunctions();
    if (Image* image = ownImage(handle)) {
        char mangled[256];
        std::snprintf(mangled, sizeof mangled, "_%s", name);
        void* found = findExport(*image, mangled);
        if (found == nullptr) fail("%s is not exported", name);
        return found;
    }
    return systemDlsym(handle, name);
}

__attribute__((visibility("default"))) int dlclose(void* handle) {
    findSystemFunctions();
    if (Image* image = ownImage(handle)) {
        ::munmap(image->base, image->size);
        // The slot is emptied so that ownImage cannot mistake a later system handle at the same
        // address for this image.
        for (Image*& slot : images) {
            if (slot == image) slot = nullptr;
        }
        delete image;
        return 0;
    }
    return systemDlclose(handle);
}

__attribute__((visibility("default"))) char* dlerror() {
    findSystemFunctions();
    if (errorPending) {
        // A message is given once, and the next call goes to the system; the text itself stays in
        // lastError until another failure.
        errorPending = false;
        return lastError;
    }
    return systemDlerror();
}
}
