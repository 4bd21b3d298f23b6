#pragma once

#include "InterfaceLifetime.h"

// A host service that the factory receives and the driver owns, but whose
// operations the driver never calls; only its destructor matters here.
class OpaqueHostService {
public:
    TOVARIN_INTERFACE_FIRST(OpaqueHostService)
    TOVARIN_INTERFACE_LAST(OpaqueHostService)
};
