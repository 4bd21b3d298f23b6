/*
 * Splits form text at each '&' and then at the first '=', and decodes the two sides only after the
 * split, so an escaped %26 or %3D stays part of its name or value. Pairs are kept in the order
 * sent, repeats included, and a lookup walks them from the front. formEncoded goes the other way,
 * byte by byte.
 */
#include "alpaca/FormFields.h"

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string decoded(const std::string& text, std::size_t begin, std::size_t end) {
    std::string out;
    out.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i) {
        const char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < end && hexDigit(text[i + 1]) >= 0 &&
                   hexDigit(text[i + 2]) >= 0) {
            // "%2F" gives 2 * 16 + 15 = 47, the byte '/'. An escape cut short by the end of its
            // own part, as in "%4", is copied as written.
            out += static_cast<char>(hexDigit(text[i + 1]) * 16 + hexDigit(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

bool sameIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace

FormFields FormFields::parse(const std::string& text) {
    FormFields form;
    std::size_t begin = 0;
    while (begin <= text.size()) {
        std::size_t end = text.find('&', begin);
        if (end == std::string::npos) end = text.size();
        if (end > begin) {
            std::size_t equals = text.find('=', begin);
            // In "a&b=1" the '=' found from a lies in the next pair, so a gets an empty value.
            if (equals == std::string::npos || equals > end) equals = end;
            form.fields.emplace_back(decoded(text, begin, equals),
                                     equals < end ? decoded(text, equals + 1, end) : "");
        }
        begin = end + 1;
    }
    return form;
}

std::optional<std::string> FormFields::find(const std::string& name, bool anyCase) const {
    for (const auto& [key, value] : fields) {
        if (anyCase ? sameIgnoringCase(key, name) : key == name) return value;
    }
    return std::nullopt;
}

std::string formEncoded(const std::string& value) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    // Unsigned, so that a byte above 127 gives a table index of 8 to 15 and not a negative one.
    for (unsigned char c : value) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == '~' ||
                           c == '/';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}
