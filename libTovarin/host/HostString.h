#pragma once

#include "InterfaceLifetime.h"

// A text object owned by the host. The driver answers every text question by
// calling setText once on the object it is handed; it never keeps the object.
class HostString {
public:
    TOVARIN_INTERFACE_FIRST(HostString)
    // The host reads its own text back; the driver never calls this.
    virtual const char* text() const = 0;
    // Replaces the text with a copy of the NUL-terminated `text`.
    virtual int setText(const char* text) = 0;
    TOVARIN_INTERFACE_LAST(HostString)
};
