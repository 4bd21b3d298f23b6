/*
 * Keeps a host text in a std::string, with null stored as empty.
 */
#include "services/StdHostString.h"

const char* StdHostString::text() const { return value.c_str(); }

int StdHostString::setText(const char* text) {
    value = text != nullptr ? text : "";
    return 0;
}
