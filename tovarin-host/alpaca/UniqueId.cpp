/*
 * Returns the stored id, or makes a random one and stores it first, so an id that could not be
 * written is never handed out.
 */
#include "alpaca/UniqueId.h"

#include <cstdint>
#include <cstdio>
#include <random>

#include "SettingsStore.h"

std::string UniqueId::kept(SettingsStore& store, std::string& error) {
    char stored[64] = "";
    store.readString(Section, Key, "", stored, sizeof stored);
    if (stored[0] != '\0') return stored;
    std::string id = fresh();
    if (store.writeString(Section, Key, id.c_str()) != 0) {
        error = "cannot keep the server's UniqueID in the settings file";
        return "";
    }
    return id;
}

std::string UniqueId::fresh() {
    std::random_device entropy;
    // Two draws fill the upper and lower halves of the 64-bit seed.
    std::mt19937_64 random((static_cast<std::uint64_t>(entropy()) << 32) ^ entropy());
    std::uint64_t high = random();
    std::uint64_t low = random();
    // Sets the first digit of the third group: 0xABCD becomes 0x4BCD.
    high = (high & ~0xF000ULL) | 0x4000ULL;            // version 4
    // The top two bits become 10, so the fourth group starts with 8, 9, a or b.
    low = (low & ~(0xC0ULL << 56)) | (0x80ULL << 56);  // RFC 4122 variant
    char text[40];
    std::snprintf(text, sizeof text, "%08x-%04x-%04x-%04x-%012llx",
                  static_cast<unsigned>(high >> 32), static_cast<unsigned>((high >> 16) & 0xFFFF),
                  static_cast<unsigned>(high & 0xFFFF), static_cast<unsigned>(low >> 48),
                  static_cast<unsigned long long>(low & 0xFFFFFFFFFFFFULL));
    return text;
}
