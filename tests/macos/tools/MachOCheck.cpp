// Checks of the built libTovarin.dylib that need more than LLVM's tools:
//
//   macho-check signature FILE         every slice carries a code signature
//                                      whose SHA-256 page hashes match its pages
//   macho-check vtable FILE LINUX_SO   X2Focuser's vtables in every slice hold,
//                                      slot for slot, what the Linux build's hold
//
// Exit 0 when all is well; otherwise 1, with what differs on stderr.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// --- SHA-256 (FIPS 180-4), enough for page hashes ----------------------------

class Sha256 {
public:
    // Pads a copy of the data, folds it into h one 64-byte block at a time and writes the eight
    // words out high byte first, so the 32-byte result compares directly with a stored hash.
    static Bytes of(const unsigned char* data, std::size_t size) {
        std::uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                              0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
        Bytes message(data, data + size);
        // The zeros leave room for an eight-byte length at the end of a block: 3 bytes take 0x80,
        // 52 zeros and the length to fill 64, while 56 bytes need a second block.
        message.push_back(0x80);
        while (message.size() % 64 != 56) message.push_back(0);
        // The length counts the bits of the data before padding and is stored high byte first.
        std::uint64_t bits = std::uint64_t(size) * 8;
        for (int i = 7; i >= 0; --i) message.push_back(static_cast<unsigned char>(bits >> (i * 8)));
        for (std::size_t block = 0; block < message.size(); block += 64)
            compress(h, &message[block]);
        Bytes digest;
        for (std::uint32_t word : h)
            for (int i = 3; i >= 0; --i)
                digest.push_back(static_cast<unsigned char>(word >> (i * 8)));
        return digest;
    }

private:
    // Rotates right; n must lie between 1 and 31, since a shift by 32 is undefined.
    static std::uint32_t rotate(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

    // Mixes one block into the running state h, so blocks must be passed in message order.
    static void compress(std::uint32_t* h, const unsigned char* block) {
        static const std::uint32_t k[64] = {
            0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
            0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
            0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
            0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
            0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
            0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
            0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
            0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
            0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
            0xc67178f2};
        std::uint32_t w[64];
        for (int i = 0; i < 16; ++i)
            w[i] = std::uint32_t(block[4 * i]) << 24 | std::uint32_t(block[4 * i + 1]) << 16 |
                   std::uint32_t(block[4 * i + 2]) << 8 | block[4 * i + 3];
        // The first sixteen words are the block itself, read big-endian; the other 48 are derived
        // from earlier words.
        for (int i = 16; i < 64; ++i) {
            std::uint32_t s0 = rotate(w[i - 15], 7) ^ rotate(w[i - 15], 18) ^ (w[i - 15] >> 3);
            std::uint32_t s1 = rotate(w[i - 2], 17) ^ rotate(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6],
                      hh = h[7];
        for (int i = 0; i < 64; ++i) {
            std::uint32_t t1 = hh + (rotate(e, 6) ^ rotate(e, 11) ^ rotate(e, 25)) +
                               ((e & f) ^ (~e & g)) + k[i] + w[i];
            std::uint32_t t2 =
                (rotate(a, 2) ^ rotate(a, 13) ^ rotate(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            hh = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        // The result is added to the old state instead of replacing it, which chains each block to
        // those before it.
        std::uint32_t add[8] = {a, b, c, d, e, f, g, hh};
        for (int i = 0; i < 8; ++i) h[i] += add[i];
    }
};

// --- reading ------------------------------------------------------------------

Bytes readFile(const std::string& path) {
    // A file that cannot be opened gives an empty vector, which both readers of a format then
    // reject.
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

template <typename T>
T little(const Bytes& b, std::size_t at) {
    // The bytes are copied as they stand, which needs a little-endian machine but no alignment. A
    // read past the end gives 0.
    T value = 0;
    if (at + sizeof(T) <= b.size()) std::memcpy(&value, &b[at], sizeof value);
    return value;
}

// Universal headers and signature blobs are big-endian even where the slice around them is
// little-endian. A read past the end gives 0, which matches none of the magic numbers.
std::uint32_t big32(const Bytes& b, std::size_t at) {
    if (at + 4 > b.size()) return 0;
    return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 |
           std::uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// One architecture's image, copied out so that the offsets in its headers count from the start of
// bytes, not from the start of a universal file.
struct Slice {
    std::string arch;
    Bytes bytes;
};

std::string archName(std::uint32_t cpu) {
    if (cpu == 0x01000007) return "x86_64";
    if (cpu == 0x0100000c) return "arm64";
    return "cpu " + std::to_string(cpu);
}

// Accepts a universal file with several images or a plain 64-bit Mach-O file, which becomes the
// only slice. Other input gives an empty list, which main reports.
std::vector<Slice> slicesOf(const Bytes& file) {
    std::vector<Slice> slices;
    if (big32(file, 0) == 0xcafebabe) {
        std::uint32_t count = big32(file, 4);
        for (std::uint32_t i = 0; i < count; ++i) {
            // An 8-byte header precedes entries of 20 bytes that begin with CPU type, subtype,
            // offset and size. The second entry thus starts at 28, with its offset at 36 and its
            // size at 40.
            std::size_t entry = 8 + 20 * std::size_t(i);
            std::uint32_t offset = big32(file, entry + 8), size = big32(file, entry + 12);
            if (std::size_t(offset) + size > file.size()) continue;
            slices.push_back({archName(big32(file, entry)),
                              Bytes(file.begin() + offset, file.begin() + offset + size)});
        }
    } else if (little<std::uint32_t>(file, 0) == 0xfeedfacf) {
        slices.push_back({archName(little<std::uint32_t>(file, 4)), file});
    }
    return slices;
}

// Calls `visit(kind, offset)` for each load command of a 64-bit Mach-O slice.
template <typename Visit>
void forEachCommand(const Bytes& m, Visit visit) {
    // The command count is at 16 in the 32-byte header. Each command opens with its kind and its
    // whole size, and that size leads to the next one.
    std::uint32_t count = little<std::uint32_t>(m, 16);
    std::size_t at = 32;
    for (std::uint32_t i = 0; i < count && at + 8 <= m.size(); ++i) {
        visit(little<std::uint32_t>(m, at), at);
        at += little<std::uint32_t>(m, at + 4);
    }
}

// --- the signature --------------------------------------------------------------

constexpr std::uint32_t LcCodeSignature = 0x1d;
constexpr std::uint32_t SuperBlobMagic = 0xfade0cc0;
constexpr std::uint32_t CodeDirectoryMagic = 0xfade0c02;
// The code directory's own number for SHA-256 in its hash type field.
constexpr std::uint32_t HashSha256 = 2;
// Flag bit of a signature made without a signing identity.
constexpr std::uint32_t AdHoc = 0x2;

// Follows the load command to the signature blob and from there to the code directory, checks that
// the directory covers the whole code, then hashes every page. The first failure is printed and
// ends the slice's check. Only hashes are compared; the ad hoc flag just alters the success
// message.
bool signatureHolds(const Slice& slice) {
    const Bytes& m = slice.bytes;
    // A size still 0 after the walk means that no signature command was found.
    std::size_t dataOffset = 0, dataSize = 0;
    forEachCommand(m, [&](std::uint32_t kind, std::size_t at) {
        if (kind == LcCodeSignature) {
            dataOffset = little<std::uint32_t>(m, at + 8);
            dataSize = little<std::uint32_t>(m, at + 12);
        }
    });
    const char* arch = slice.arch.c_str();
    if (dataSize == 0) {
        std::fprintf(stderr, "%s: no code signature (LC_CODE_SIGNATURE)\n", arch);
        return false;
    }
    if (big32(m, dataOffset) != SuperBlobMagic || dataOffset + dataSize > m.size()) {
        std::fprintf(stderr, "%s: the signature is not a code-signing blob\n", arch);
        return false;
    }
    // Zero can mean "not found", because the slice's own header lies there.
    std::size_t directory = 0;
    // After magic, length and count come index entries of 8 bytes, a slot type and an offset from
    // the start of the blob. The third entry has its type at 28 and its offset at 32.
    std::uint32_t blobs = big32(m, dataOffset + 8);
    for (std::uint32_t i = 0; i < blobs; ++i) {
        std::size_t at = dataOffset + big32(m, dataOffset + 12 + 8 * std::size_t(i) + 4);
        // Type 0 is the main code directory's slot; the magic at the target confirms that it leads
        // to one.
        if (big32(m, dataOffset + 12 + 8 * std::size_t(i)) == 0 &&
            big32(m, at) == CodeDirectoryMagic)
            directory = at;
    }
    if (directory == 0) {
        std::fprintf(stderr, "%s: the signature has no code directory\n", arch);
        return false;
    }
    // These offsets count from the directory's start. hashOffset does too, and points at the hash
    // of page 0.
    std::uint32_t flags = big32(m, directory + 12), hashOffset = big32(m, directory + 16);
    std::uint32_t slots = big32(m, directory + 28), codeLimit = big32(m, directory + 32);
    unsigned hashSize = m[directory + 36], hashType = m[directory + 37],
             pageShift = m[directory + 39];
    // The page size is stored as a power of two: 12 means 4096 bytes. A shift of 0 is refused, and
    // 16, or 65536 bytes, is the largest accepted.
    if (hashType != HashSha256 || hashSize != 32 || pageShift == 0 || pageShift > 16) {
        std::fprintf(stderr, "%s: hash type %u of %u bytes, pages of 2^%u: not SHA-256 pages\n",
                     arch, hashType, hashSize, pageShift);
        return false;
    }
    // The signature follows the code, so the hashed range must end exactly where it begins;
    // otherwise some bytes before it would have no hash.
    if (codeLimit != dataOffset) {
        std::fprintf(stderr, "%s: the signature covers %u bytes, the code runs to %zu\n", arch,
                     codeLimit, dataOffset);
        return false;
    }
    std::size_t page = std::size_t(1) << pageShift;
    // Rounds up for a partial last page: 10000 bytes in pages of 4096 need 3 hashes, the last over
    // 1808 bytes.
    if (slots != (codeLimit + page - 1) / page) {
        std::fprintf(stderr, "%s: %u page hashes for %u bytes\n", arch, slots, codeLimit);
        return false;
    }
    for (std::uint32_t i = 0; i < slots; ++i) {
        // The last page is hashed at its real length, without filling it up to a full page.
        std::size_t start = i * page, length = std::min(page, codeLimit - start);
        Bytes digest = Sha256::of(&m[start], length);
        if (std::memcmp(digest.data(), &m[directory + hashOffset + 32 * std::size_t(i)], 32) != 0) {
            std::fprintf(stderr, "%s: page %u (bytes %zu to %zu) does not match its hash\n", arch,
                         i, start, start + length);
            return false;
        }
    }
    std::printf("%s: signed%s, %u pages of %zu bytes, every hash matches\n", arch,
                (flags & AdHoc) != 0 ? " ad hoc" : "", slots, page);
    return true;
}

// --- the vtables ----------------------------------------------------------------

// One slot: the functions at its address (more than one where names alias),
// or the plain number when it holds none (offset to top, the empty type info).
struct SlotValue {
    std::set<std::string> names;
    // Has meaning only while names is empty.
    std::int64_t number = 0;
};

// Addresses differ between builds, so functions are compared by name, and one shared name is
// enough: {A, B} matches {B}. Plain numbers must be equal, and a number never matches a function.
bool sameSlot(const SlotValue& a, const SlotValue& b) {
    if (a.names.empty() || b.names.empty())
        return a.names.empty() && b.names.empty() && a.number == b.number;
    for (const std::string& name : a.names)
        if (b.names.count(name) != 0) return true;
    return false;
}

// Text for the mismatch message; aliases are joined with " = " in the set's sorted order.
std::string describe(const SlotValue& s) {
    if (s.names.empty()) return std::to_string(s.number);
    std::string text;
    for (const std::string& name : s.names) text += (text.empty() ? "" : " = ") + name;
    return text;
}

// Mangled name of the class's vtable, the 9 being the length of the class name. Both symbol tables
// are searched for it.
constexpr char VtableName[] = "_ZTV9X2Focuser";

// The Linux build's vtable: its slots are filled by relative relocations.
bool linuxVtable(const std::string& path, std::vector<SlotValue>& slots) {
    // Works in three steps: collect function names and relocations by address, turn the vtable's
    // address into a file offset, then decide slot by slot between a name and a number.
    Bytes e = readFile(path);
    // The fifth byte, 2, marks a 64-bit file. The literal is split because the E would otherwise
    // be read as another hex digit of \x7f.
    if (e.size() < 64 || std::memcmp(e.data(),
                                     "\x7f"
                                     "ELF\x02",
                                     5) != 0) {
        std::fprintf(stderr, "%s: not a 64-bit ELF file\n", path.c_str());
        return false;
    }
    // The ELF header gives the section table's file offset, the size of one entry and their
    // number.
    std::uint64_t sections = little<std::uint64_t>(e, 0x28);
    std::uint16_t entrySize = little<std::uint16_t>(e, 0x3a),
                  count = little<std::uint16_t>(e, 0x3c);
    std::uint64_t vtable = 0, vtableSize = 0;
    std::map<std::uint64_t, std::set<std::string>> functions;
    std::map<std::uint64_t, std::uint64_t> relative;  // place -> target
    auto section = [&](unsigned i) { return sections + std::uint64_t(i) * entrySize; };
    for (unsigned i = 0; i < count; ++i) {
        std::uint64_t s = section(i);
        std::uint32_t type = little<std::uint32_t>(e, s + 4);
        std::uint64_t offset = little<std::uint64_t>(e, s + 0x18),
                      size = little<std::uint64_t>(e, s + 0x20);
        // The field at 0x28 is the index of the string table that goes with these symbols, and
        // 0x18 in that section's entry is its file offset.
        if (type == 2) {  // SHT_SYMTAB
            std::uint64_t strings =
                little<std::uint64_t>(e, section(little<std::uint32_t>(e, s + 0x28)) + 0x18);
            for (std::uint64_t at = offset; at + 24 <= offset + size; at += 24) {
                std::string name(
                    reinterpret_cast<const char*>(&e[strings + little<std::uint32_t>(e, at)]));
                std::uint64_t value = little<std::uint64_t>(e, at + 8);
                if (name == VtableName) {
                    vtable = value;
                    vtableSize = little<std::uint64_t>(e, at + 16);
                } else if ((e[at + 4] & 0xf) == 2 && value != 0) {  // STT_FUNC
                    // Aliases share an address and gather in one set. Symbols with value 0 are
                    // left out, as undefined functions have no address here.
                    functions[value].insert(name);
                }
            }
        } else if (type == 4) {  // SHT_RELA
            for (std::uint64_t at = offset; at + 24 <= offset + size; at += 24) {
                // The low half of the info field is the relocation type. The target address is the
                // addend at 16, so it need not be present in the vtable's own bytes.
                std::uint32_t kind = little<std::uint32_t>(e, at + 8);
                if (kind == 8 || kind == 1027)  // R_X86_64_RELATIVE, R_AARCH64_RELATIVE
                    relative[little<std::uint64_t>(e, at)] = little<std::uint64_t>(e, at + 16);
            }
        }
    }
    if (vtableSize == 0) {
        std::fprintf(stderr, "%s has no %s in its symbol table\n", path.c_str(), VtableName);
        return false;
    }
    // The vtable's bytes, for the slots no relocation fills.
    std::uint64_t fileOffset = 0;
    // Finds the loaded section with file contents (type 1) that spans the vtable's address, and
    // carries the distance from the section's start over to its file offset.
    for (unsigned i = 0; i < count; ++i) {
        std::uint64_t s = section(i), address = little<std::uint64_t>(e, s + 0x10);
        bool loaded = (little<std::uint64_t>(e, s + 8) & 0x2) != 0;  // SHF_ALLOC
        if (loaded && little<std::uint32_t>(e, s + 4) == 1 && vtable >= address &&
            vtable < address + little<std::uint64_t>(e, s + 0x20))
            fileOffset = little<std::uint64_t>(e, s + 0x18) + (vtable - address);
    }
    for (std::uint64_t at = 0; at < vtableSize; at += 8) {
        SlotValue slot;
        auto r = relative.find(vtable + at);
        // A slot counts as a function only if its relocation leads to a named one; otherwise its
        // bytes are read as a number.
        if (r != relative.end() && functions.count(r->second) != 0)
            slot.names = functions[r->second];
        else
            slot.number = little<std::int64_t>(e, fileOffset + at);
        slots.push_back(slot);
    }
    return true;
}

// The same number of slots from a Mach-O slice: rebased pointers hold the
// target's unslid address, which the symbol table names.
bool machoVtable(const Slice& slice, std::size_t count, std::vector<SlotValue>& slots) {
    // The slot count comes from the caller because a Mach-O symbol records no size. Both passes
    // over addresses rely on what the walk of the load commands collects first.
    const Bytes& m = slice.bytes;
    std::map<std::uint64_t, std::set<std::string>> named;
    std::uint64_t vtable = 0;
    bool found = false;
    struct Segment {
        std::uint64_t vmaddr, vmsize, fileoff;
    };
    std::vector<Segment> segments;
    forEachCommand(m, [&](std::uint32_t kind, std::size_t at) {
        // Command 0x19 is a 64-bit segment; its address range and file offset are kept to locate
        // the vtable later.
        if (kind == 0x19)
            segments.push_back({little<std::uint64_t>(m, at + 24),
                                little<std::uint64_t>(m, at + 32),
                                little<std::uint64_t>(m, at + 40)});
        if (kind != 0x2) return;  // LC_SYMTAB
        std::uint32_t symbols = little<std::uint32_t>(m, at + 8),
                      n = little<std::uint32_t>(m, at + 12);
        std::uint32_t strings = little<std::uint32_t>(m, at + 16);
        for (std::uint32_t i = 0; i < n; ++i) {
            // Each symbol takes 16 bytes: name offset at 0, type at 4 and value at 8.
            std::size_t entry = symbols + 16 * std::size_t(i);
            // The first mask drops debugging entries; the second keeps symbols defined in a
            // section, whose value is an address.
            if ((m[entry + 4] & 0xe0) != 0 || (m[entry + 4] & 0x0e) != 0x0e)
                continue;  // N_SECT only
            std::string name(
                reinterpret_cast<const char*>(&m[strings + little<std::uint32_t>(m, entry)]));
            // Mach-O puts an underscore before each C++ symbol. Removing just one turns
            // __ZTV9X2Focuser into the ELF spelling, so names from both builds can be compared.
            if (!name.empty() && name[0] == '_') name.erase(0, 1);
            std::uint64_t value = little<std::uint64_t>(m, entry + 8);
            if (name == VtableName) {
                vtable = value;
                found = true;
            } else {
                named[value].insert(name);
            }
        }
    });
    if (!found) {
        std::fprintf(stderr, "%s: no %s in the symbol table\n", slice.arch.c_str(), VtableName);
        return false;
    }
    std::size_t fileOffset = 0;
    // For example, a vtable at 0x8100 in a segment mapped at 0x8000 from file offset 0x6000 lies
    // at 0x6100.
    for (const Segment& s : segments)
        if (vtable >= s.vmaddr && vtable < s.vmaddr + s.vmsize)
            fileOffset = s.fileoff + (vtable - s.vmaddr);
    for (std::size_t i = 0; i < count; ++i) {
        SlotValue slot;
        std::uint64_t value = little<std::uint64_t>(m, fileOffset + 8 * i);
        auto n = named.find(value);
        // A zero slot stays a number even if some symbol has address 0, because the Linux side
        // reads such a slot as a number too.
        if (value != 0 && n != named.end())
            slot.names = n->second;
        else
            slot.number = std::int64_t(value);
        slots.push_back(slot);
    }
    return true;
}

int checkSignature(const std::vector<Slice>& slices) {
    bool good = true;
    // The call stands left of && so that it still runs after an earlier slice has failed, and
    // every slice gets its report.
    for (const Slice& s : slices) good = signatureHolds(s) && good;
    return good ? 0 : 1;
}

// Reads the Linux vtable once as the yardstick for all slices. Without it nothing can be compared,
// whereas a slice that cannot be read fails alone and the others are still checked.
int checkVtables(const std::vector<Slice>& slices, const std::string& linuxLibrary) {
    std::vector<SlotValue> expected;
    if (!linuxVtable(linuxLibrary, expected)) return 1;
    bool good = true;
    for (const Slice& s : slices) {
        std::vector<SlotValue> actual;
        if (!machoVtable(s, expected.size(), actual)) {
            good = false;
            continue;
        }
        int wrong = 0;
        // Both lists have the same length, since machoVtable adds exactly as many slots as it is
        // asked for. All mismatches are printed, not just the first.
        for (std::size_t i = 0; i < expected.size(); ++i) {
            if (sameSlot(expected[i], actual[i])) continue;
            std::fprintf(stderr, "%s: slot %zu holds %s, the Linux build's %s\n", s.arch.c_str(), i,
                         describe(actual[i]).c_str(), describe(expected[i]).c_str());
            ++wrong;
        }
        if (wrong == 0)
            std::printf("%s: %zu slots of %s match the Linux build's\n", s.arch.c_str(),
                        expected.size(), VtableName);
        good = good && wrong == 0;
    }
    return good ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // Left empty when there are too few arguments, which leads to the usage message.
    std::string what = argc > 2 ? argv[1] : "";
    if (!((what == "signature" && argc == 3) || (what == "vtable" && argc == 4))) {
        std::fprintf(stderr, "usage: %s signature FILE | vtable FILE LINUX_LIBRARY\n", argv[0]);
        // Wrong usage has its own exit code, apart from the 1 of a failed check.
        return 2;
    }
    std::vector<Slice> slices = slicesOf(readFile(argv[2]));
    // An unreadable file ends here too, because its empty contents yield no slices.
    if (slices.empty()) {
        std::fprintf(stderr, "%s is not a Mach-O file\n", argv[2]);
        return 1;
    }
    return what == "signature" ? checkSignature(slices) : checkVtables(slices, argv[3]);
}
