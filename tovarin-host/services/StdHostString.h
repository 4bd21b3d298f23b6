#pragma once

#include <string>

#include "HostString.h"

// A host text on a standard string.
class StdHostString : public HostString {
public:
    const char* text() const override;
    int setText(const char* text) override;
    const std::string& str() const { return value; }

private:
    std::string value;
};
