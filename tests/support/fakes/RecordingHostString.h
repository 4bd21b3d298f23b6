/*
 * A string held in memory that counts each setText, even one that repeats the same text.
 */
#pragma once

#include <string>

#include "HostString.h"

class RecordingHostString : public HostString {
public:
    const char* text() const override { return value.c_str(); }
    int setText(const char* text) override {
        value = text;
        ++sets;
        return 0;
    }

    std::string value;
    int sets = 0;
};
