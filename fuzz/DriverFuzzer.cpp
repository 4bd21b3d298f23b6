// Drives the driver through the host's calls, chosen by the fuzz input, over
// a serial line the input also plays; aborts on any broken promise.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "FuzzInput.h"
#include "FuzzSerialPort.h"
#include "TovarinDriver.h"
#include "driver/X2Focuser.h"
#include "fakes/RecordingHostString.h"
#include "fakes/RecordingMutex.h"
#include "fakes/RecordingSettingsStore.h"

namespace {

constexpr int MaxCallsPerInput = 64;
constexpr int Untouched = 0x5EED;

[[noreturn]] void broken(const char* what, int rc) {
    std::fprintf(stderr, "driver promise broken: %s (result %d)\n", what, rc);
    std::abort();
}

void expectKnownResult(int rc, const char* call) {
    const bool known =
        rc == 0 || rc == DriverError::NotLinked || rc == DriverError::BadHandshake ||
        rc == DriverError::ReplyTimeout || rc == DriverError::MoveTooLarge ||
        rc == DriverError::UnexpectedReply ||
        (rc >= FuzzSerialPort::FirstInjectedCode && rc <= FuzzSerialPort::LastInjectedCode);
    if (!known) broken(call, rc);
}

int takeInt(FuzzInput& in) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | in.takeBack();
    // Mostly moves a focuser would make, sometimes any int at all.
    if ((v & 0x80000000u) == 0) return static_cast<int>(v % 4001) - 2000;
    int any;
    std::memcpy(&any, &v, sizeof any);
    return any;
}

// Position calls within which a healthy focuser's "DONE" ends a move.
constexpr int MovesEndWithin = 2;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput input(data, size);
    auto* mutex = new RecordingMutex;
    auto* serial = new FuzzSerialPort(input, *mutex);
    auto* settings = new RecordingSettingsStore;
    auto* driver = new X2Focuser(serial, nullptr, nullptr, settings, nullptr, mutex, nullptr, 0);

    for (int call = 0; call < MaxCallsPerInput && !input.empty(); ++call) {
        serial->beginCall();
        const bool wasLinked = driver->linkIsOpen();
        switch (input.takeBack() % 10) {
            case 0:
                expectKnownResult(driver->openLink(), "openLink");
                break;
            case 1:
                if (int rc = driver->closeLink()) broken("closeLink", rc);
                if (driver->linkIsOpen()) broken("link open after closeLink", 0);
                break;
            case 2: {
                int position = Untouched;
                const int rc = driver->position(position);
                expectKnownResult(rc, "position");
                if (rc != 0 && position != Untouched) broken("position changed on failure", rc);
                break;
            }
            case 3: {
                const int steps = takeInt(input);
                const bool complete = [&] {
                    bool c = false;
                    driver->isMoveComplete(c);
                    return c;
                }();
                const int rc = driver->startMove(steps);
                expectKnownResult(rc, "startMove");
                const bool tooLarge = steps > 999999 || steps < -999999;
                if (wasLinked && tooLarge &&
                    (rc != DriverError::MoveTooLarge || serial->writesSinceCall() != 0)) {
                    broken("a move too large for a command was not refused before any I/O", rc);
                }
                bool after = false;
                driver->isMoveComplete(after);
                if (rc == 0 && after) broken("a started move reads as complete", rc);
                if (rc == DriverError::MoveTooLarge && after != complete)
                    broken("a refused move changed motion", rc);
                break;
            }
            case 4:
                expectKnownResult(driver->abortMove(), "abortMove");
                break;
            case 5: {
                double t = Untouched;
                const int rc = driver->getTemperature(t);
                expectKnownResult(rc, "getTemperature");
                if (rc != 0 && t != Untouched) broken("temperature changed on failure", rc);
                break;
            }
            case 6: {
                bool complete = false;
                if (int rc = driver->isMoveComplete(complete)) broken("isMoveComplete", rc);
                break;
            }
            case 7: {
                int limit = Untouched;
                if (int rc = driver->maximumLimit(limit)) broken("maximumLimit", rc);
                if (int rc = driver->minimumLimit(limit)) broken("minimumLimit", rc);
                if (limit != 0) broken("minimum is not 0", limit);
                break;
            }
            case 8:
                driver->setPortName(input.takeBack() % 2 ? "COM4" : "/dev/ttyUSB0");
                break;
            case 9: {
                RecordingHostString label;
                int steps = 0;
                driver->stepChoice(static_cast<int>(input.takeBack()) - 128, label, steps);
                if (steps != 10 && steps != 100 && steps != 1000) broken("stepChoice", steps);
                break;
            }
        }
        if (mutex->held() || mutex->lockedTwice)
            broken("the host's lock was left held or taken twice", 0);
    }
    // Whatever came before, a move can end: once the focuser has said "DONE"
    // and nothing else, a few position calls see it over.
    bool complete = true;
    driver->isMoveComplete(complete);
    if (driver->linkIsOpen() && !complete) {
        serial->finishMove();
        for (int call = 0; call < MovesEndWithin && !complete; ++call) {
            serial->beginCall();
            int position = 0;
            driver->position(position);
            driver->isMoveComplete(complete);
        }
        if (!complete) broken("a move did not end after the focuser said DONE", 0);
    }
    delete driver;
    return 0;
}
