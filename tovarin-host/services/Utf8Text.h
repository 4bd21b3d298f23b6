#pragma once

#include <string>

// Text from a port name, a settings file or a device is whatever bytes it
// holds; what is shown in JSON, HTML or a terminal must be valid UTF-8.
class Utf8Text {
public:
    // `text` with every byte that is not part of a valid UTF-8 sequence
    // (overlong forms and surrogates included) replaced by U+FFFD.
    static std::string repaired(const std::string& text);
};
