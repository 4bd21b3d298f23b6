#pragma once

#include <cstring>

// Text in a buffer of its own, for a host that has no C++ runtime to lean on
// (and so no std::string); what does not fit is cut off.
inline void formatNumber(long value, char* text);

template <int Size>
struct FixedText {
    char bytes[Size] = {};
    int length = 0;

    void set(const char* text) {
        length = 0;
        append(text);
    }
    void append(const char* text) {
        while (*text != '\0' && length < Size - 1) bytes[length++] = *text++;
        bytes[length] = '\0';
    }
    void appendNumber(long value) {
        char text[24];
        formatNumber(value, text);
        append(text);
    }
    bool is(const char* text) const { return std::strcmp(bytes, text) == 0; }
    void clear() { set(""); }
};

// `value` in decimal into `text`, which holds 24 bytes.
inline void formatNumber(long value, char* text) {
    char digits[24];
    int n = 0;
    const bool negative = value < 0;
    unsigned long v =
        negative ? 0ul - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    if (negative) digits[n++] = '-';
    for (int i = 0; i < n; ++i) text[i] = digits[n - 1 - i];
    text[n] = '\0';
}
