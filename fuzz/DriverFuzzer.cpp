// Drives the driver through the host's calls, chosen by the fuzz input, over
// a serial line the input also plays; aborts on any broken promise.
#include <cstddef>
#include <cstdint>

#include "FuzzInput.h"
#include "FuzzedHost.h"

namespace {

constexpr int MaxCallsPerInput = 64;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput input(data, size);
    FuzzedHost host(input);
    for (int call = 0; call < MaxCallsPerInput && !input.empty(); ++call) host.makeCall();
    host.expectMoveCanEnd();
    return 0;
}
