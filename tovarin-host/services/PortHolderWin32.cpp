#include "services/PortHolder.h"

// Windows lists no other program's open handles to an account: the words
// for a port in use stay general there.
std::vector<PortHolder::Holder> PortHolder::of(const std::string&) { return {}; }

std::vector<PortHolder::Holder> PortHolder::of(const std::string&, const std::string&) {
    return {};
}
