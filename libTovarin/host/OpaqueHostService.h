#pragma once

// A host service that the factory receives and the driver owns, but whose
// operations the driver never calls; only its destructor matters here.
class OpaqueHostService {
public:
    virtual ~OpaqueHostService() = default;
};
