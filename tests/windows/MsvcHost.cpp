// A Windows host in Microsoft's C++ ABI, the one TheSkyX is built with: it
// loads Tovarin.dll with LoadLibraryA, hands the factory services of its own
// (a scripted focuser on its serial service, a settings store, a mutex, text
// objects) and drives a whole session through the interface tables, the way
// the host does. Any slot of a table laid out differently on the two sides
// shows here as a wrong answer or a crash; a crash counts as the failure of
// the step it happened in.
//
// Built with mingw-w64's GCC instead (tovarin_mingw_host), it checks that
// the host's view of the tables in that compiler (InterfaceLifetime.h) is the
// plug-in's, down to the destructor the host deletes the driver through.
//
// It needs no C or C++ runtime of its own: KERNEL32 for loading, output and
// memory, the C runtime every Windows 10 has for a few string functions.
// It prints "msvc-host: all N steps passed" only when every step passed.
#include <cstdint>
#include <cstring>
#include <new>

#include "DeviceTypes.h"
#include "FixedText.h"
#include "FocuserDriverInterface.h"
#include "FocuserTemperatureInterface.h"
#include "HostString.h"
#include "IoMutex.h"
#include "OpaqueHostService.h"
#include "PlugInEntryPoints.h"
#include "ScriptedFocuser.h"
#include "SerialPortParams2Interface.h"
#include "SerialPortService.h"
#include "SettingsStore.h"

extern "C" {
// Declared by hand because windows.h is not included. Only the leading member is given, which is
// enough as long as the record is reached through a pointer and never created or copied here.
struct ExceptionRecord {
    unsigned long code;
};
struct ExceptionPointers {
    ExceptionRecord* record;
    void* context;
};
using ExceptionFilter = long(__stdcall*)(ExceptionPointers*);

__declspec(dllimport) void* __stdcall LoadLibraryA(const char* path);
__declspec(dllimport) void* __stdcall GetProcAddress(void* module, const char* name);
__declspec(dllimport) int __stdcall FreeLibrary(void* module);
__declspec(dllimport) void* __stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(void* file, const void* data, unsigned long bytes,
                                              unsigned long* written, void* overlapped);
__declspec(dllimport) void __stdcall ExitProcess(unsigned code);
__declspec(dllimport) ExceptionFilter __stdcall SetUnhandledExceptionFilter(ExceptionFilter);
__declspec(dllimport) void* __stdcall GetProcessHeap();
__declspec(dllimport) void* __stdcall HeapAlloc(void* heap, unsigned long flags, std::size_t bytes);
__declspec(dllimport) int __stdcall HeapFree(void* heap, unsigned long flags, void* block);

// Microsoft's compiler refers to this symbol from code that uses floating point. The C runtime
// normally defines it, so without that runtime the program has to.
int _fltused = 0;
// Called when a pure virtual function is reached through a table. It exits with 4, which tells it
// apart from a failed step (1) and a crash (3).
int __cdecl _purecall() {
    ExitProcess(4);
    return 0;
}
}

// A request for 0 bytes becomes 1, so that even an empty object gets a block of its own. The
// plug-in deletes the services through their virtual destructors, whose code lies in this program,
// so the memory goes back to the heap it came from.
void* operator new(std::size_t bytes) { return HeapAlloc(GetProcessHeap(), 0, bytes ? bytes : 1); }
void operator delete(void* block) noexcept {
    if (block != nullptr) HeapFree(GetProcessHeap(), 0, block);
}
// The compiler may choose this sized form when it knows the type, so both forms must release
// memory in the same way.
void operator delete(void* block, std::size_t) noexcept { operator delete(block); }

namespace {

// ---- output and the step record ----

void print(const char* text) {
    unsigned long written = 0;
    WriteFile(GetStdHandle(static_cast<unsigned long>(-11)), text,
              static_cast<unsigned long>(std::strlen(text)), &written, nullptr);
}

void printNumber(long value) {
    char text[24];
    formatNumber(value, text);
    print(text);
}

void printHex(unsigned long value) {
    // Holds 0x, eight digits and the terminating null, 11 bytes in all. The shift runs from 28
    // down to 0 in steps of 4, so 0xc0000005 gives c first and 5 last.
    char text[11] = "0x";
    for (int i = 0; i < 8; ++i) text[2 + i] = "0123456789abcdef"[(value >> (28 - 4 * i)) & 0xf];
    text[10] = '\0';
    print(text);
}

// The name "start" means that no step is open. The failure flag belongs to the open step alone;
// the two totals change when a step is closed or when the program crashes.
const char* currentStep = "start";
bool stepFailed = false;
int stepsPassed = 0;
int stepsFailed = 0;

// Closes the open step and counts it. A second call in a row finds "start" and no failure and
// counts nothing, so it does no harm that both the session and hostMain call it.
void endStep() {
    if (stepFailed) {
        ++stepsFailed;
    } else if (std::strcmp(currentStep, "start") != 0) {
        ++stepsPassed;
        print("pass ");
        print(currentStep);
        print("\n");
    }
    stepFailed = false;
    currentStep = "start";
}

// Opening a step closes the one before it, so only the last step of a run needs an endStep of its
// own.
void step(const char* name) {
    endStep();
    currentStep = name;
}

// Prints the failure and lets the step go on, so one step can report several faults and still
// counts as a single failed step.
void check(bool ok, const char* what) {
    if (ok) return;
    stepFailed = true;
    print("FAIL ");
    print(currentStep);
    print(": ");
    print(what);
    print("\n");
}

// Uses only the totals, so the open step must have been closed or counted by hand before this is
// called.
void summary() {
    print("msvc-host: ");
    if (stepsFailed == 0) {
        print("all ");
        printNumber(stepsPassed);
        print(" steps passed\n");
    } else {
        printNumber(stepsFailed);
        print(" of ");
        printNumber(stepsPassed + stepsFailed);
        print(" steps FAILED\n");
    }
}

// Runs as the process's last-chance exception filter. It counts the open step as failed itself and
// prints the totals, because control never returns to the session. ExitProcess does not come back
// either; the return only satisfies the signature.
long __stdcall crashed(ExceptionPointers* e) {
    stepFailed = true;
    print("FAIL ");
    print(currentStep);
    print(": crashed with exception ");
    printHex(e != nullptr && e->record != nullptr ? e->record->code : 0);
    print("\n");
    ++stepsFailed;
    summary();
    ExitProcess(3);
    return 1;
}

// ---- the host's services ----

int servicesDestroyed = 0;

class HostText : public HostString {
public:
    const char* text() const override { return value.bytes; }
    // Counts the calls as well as keeping the text, so a check can tell a text set once from one
    // set repeatedly.
    int setText(const char* text) override {
        value.set(text);
        ++sets;
        return 0;
    }
    FixedText<256> value;
    int sets = 0;
};

// The host's serial service, with the scripted focuser on its far end.
class ScriptedSerial : public SerialPortService {
public:
    // The four service classes share this counter. It shows later that the driver deleted
    // everything it was given.
    ~ScriptedSerial() override { ++servicesDestroyed; }
    // Joins the settings into one text, such as "COM7 9600 0 -DTR_CONTROL 1", so that a single
    // comparison covers them all, including the baud rate and parity passed by reference.
    int open(const char* portName, std::uint32_t& baudRate, int& parity,
             const char* options) override {
        ++opens;
        openedAs.set(portName);
        openedAs.append(" ");
        openedAs.appendNumber(static_cast<long>(baudRate));
        openedAs.append(" ");
        openedAs.appendNumber(parity);
        openedAs.append(" ");
        openedAs.append(options);
        isOpen = true;
        return 0;
    }
    int close() override {
        ++closes;
        isOpen = false;
        return 0;
    }
    int drainOutput() override { return isOpen ? 0 : NotOpen; }
    int clearBuffers() override {
        if (!isOpen) return NotOpen;
        focuser.clearLine();
        return 0;
    }
    // Does not wait: it hands over what the scripted focuser has to say at this moment and leaves
    // the timeout unused. The count is set to 0 first, so a read on a closed port reports no
    // bytes.
    int read(char* buffer, int count, int& bytesRead, int& timeoutMs) override {
        (void)timeoutMs;
        bytesRead = 0;
        if (!isOpen) return NotOpen;
        bytesRead = focuser.say(buffer, count);
        return 0;
    }
    // The data comes with a length and need not end in a null, so it is copied one character at a
    // time into terminated text. At most 15 characters fit, and a move command such as "CO  100#"
    // takes 8.
    int write(const char* data, int& length, int& bytesWritten) override {
        bytesWritten = 0;
        if (!isOpen) return NotOpen;
        FixedText<16> command;
        for (int i = 0; i < length && i < 15; ++i) {
            const char one[2] = {data[i], '\0'};
            command.append(one);
        }
        wire.append(command.bytes);
        bytesWritten = length;
        focuser.hear(command.bytes);
        return 0;
    }

    static constexpr int NotOpen = 301;
    FixedText<64> openedAs;
    // Collects all commands in sequence until a step clears it, so a step that checks it must
    // clear it first or expect everything sent so far.
    FixedText<512> wire;
    int opens = 0;
    int closes = 0;
    bool isOpen = false;

private:
    ScriptedFocuser focuser;
};

class HostSettings : public SettingsStore {
public:
    ~HostSettings() override { ++servicesDestroyed; }
    // With nothing stored the caller's default is copied out, which is how the port name first
    // comes back as COM4. The copy stops at outSize - 1 to leave room for the terminating null.
    int readString(const char* section, const char* key, const char* defaultValue, char* out,
                   int outSize) override {
        (void)section;
        (void)key;
        const char* value = stored.length > 0 ? stored.bytes : defaultValue;
        int i = 0;
        for (; value[i] != '\0' && i < outSize - 1; ++i) out[i] = value[i];
        out[i] = '\0';
        ++reads;
        return 0;
    }
    int writeString(const char* section, const char* key, const char* value) override {
        (void)section;
        (void)key;
        stored.set(value);
        return 0;
    }
    // One value for any section and key, since the port name is the only setting this session
    // stores.
    FixedText<64> stored;
    int reads = 0;
};

// Only counts. The session runs on one thread, so nothing has to be kept out, and equal totals are
// enough to show that each lock was released.
class HostMutex : public IoMutex {
public:
    ~HostMutex() override { ++servicesDestroyed; }
    int lock() override {
        ++locks;
        return 0;
    }
    int unlock() override {
        ++unlocks;
        return 0;
    }
    int locks = 0;
    int unlocks = 0;
};

class HostService : public OpaqueHostService {
public:
    ~HostService() override { ++servicesDestroyed; }
};

// ---- the session ----

// What the steps hand on to each other: the library, the host's services as
// given to the factory, and the driver's interfaces once found.
struct Session {
    void* library = nullptr;
    PlugInNameFunction name = nullptr;
    PlugInFactoryFunction factory = nullptr;
    ScriptedSerial* serial = nullptr;
    HostSettings* settings = nullptr;
    HostMutex* mutex = nullptr;
    DriverRootInterface* root = nullptr;
    FocuserDriverInterface* driver = nullptr;
    LinkInterface* link = nullptr;
    FocuserGotoInterface2* motion = nullptr;
    SerialPortParams2Interface* port = nullptr;
    FocuserTemperatureInterface* temperature = nullptr;
    HostText text;
};

// Returning false ends the session, since without both exported functions there is nothing to
// call. The step stays open then, and hostMain closes and counts it.
bool loadLibrary(Session& s, const char* pluginPath) {
    step("LoadLibraryA");
    s.library = LoadLibraryA(pluginPath);
    check(s.library != nullptr, "the plug-in did not load");
    if (s.library == nullptr) return false;
    s.name = reinterpret_cast<PlugInNameFunction>(GetProcAddress(s.library, PlugInNameSymbol));
    s.factory =
        reinterpret_cast<PlugInFactoryFunction>(GetProcAddress(s.library, PlugInFactorySymbol));
    check(s.name != nullptr && s.factory != nullptr,
          "sbPlugInName2 or sbPlugInFactory2 not exported");
    return s.name != nullptr && s.factory != nullptr;
}

void checkDisplayName(Session& s) {
    step("sbPlugInName2");
    HostText display;
    check(s.name(display) == 0, "nonzero result");
    check(display.value.is("X2Focuser Plug In") && display.sets == 1, "wrong display name");
}

bool createDriver(Session& s) {
    step("sbPlugInFactory2");
    // The services are allocated with new because the driver deletes them. The session keeps
    // pointers to three for its checks; the three opaque ones are known only to the driver.
    s.serial = new ScriptedSerial;
    s.settings = new HostSettings;
    s.mutex = new HostMutex;
    int index = 0;
    void* out = nullptr;
    check(s.factory(nullptr, index, s.serial, new HostService, new HostService, s.settings,
                    new HostService, s.mutex, nullptr, &out) == 0,
          "nonzero result");
    check(out != nullptr, "no driver");
    if (out == nullptr) return false;
    // The pointer is taken back as the root interface, the type the factory hands out, before the
    // cast to the wider driver interface.
    s.root = static_cast<DriverRootInterface*>(out);
    s.driver = static_cast<FocuserDriverInterface*>(s.root);
    return true;
}

// Must run before the link is opened, because its last check relies on the open and lock counts
// still being 0.
void checkIdentity(Session& s) {
    step("identity");
    FocuserDriverInterface* driver = s.driver;
    HostText& text = s.text;
    check(s.root->deviceType() == FocuserDeviceType, "deviceType is not 2");
    driver->deviceShortName(text);
    check(text.value.is("Tovarin Focuser"), "deviceShortName");
    driver->deviceLongName(text);
    check(text.value.is("Tovarin Focuser"), "deviceLongName");
    driver->deviceFirmwareVersion(text);
    check(text.value.is("N/A"), "deviceFirmwareVersion");
    driver->deviceModel(text);
    check(text.value.is("N/A"), "deviceModel");
    check(driver->driverVersion() == 1.0, "driverVersion");
    driver->driverDetails(text);
    check(std::strncmp(text.value.bytes, "https://", 8) == 0, "driverDetails");
    check(s.serial->opens == 0 && s.mutex->locks == 0, "identity touched the device or the lock");
}

bool findInterfaces(Session& s) {
    step("findInterface");
    void* link = nullptr;
    void* motion = nullptr;
    void* params = nullptr;
    void* temperature = nullptr;
    int notNull = 0;
    // Points at something real, so the check for an interface not offered passes only if the
    // plug-in stores a null.
    void* none = &notNull;
    DriverRootInterface* root = s.root;
    check(root->findInterface(LinkInterfaceName, &link) == 0 && link != nullptr, "link");
    check(root->findInterface(FocuserGotoInterface2Name, &motion) == 0 && motion != nullptr,
          "motion");
    check(root->findInterface(SerialPortParams2InterfaceName, &params) == 0 && params != nullptr,
          "serial port parameters");
    check(root->findInterface(FocuserTemperatureInterfaceName, &temperature) == 0 &&
              temperature != nullptr,
          "temperature");
    check(root->findInterface("com.bisque.TheSkyX.HardwareInfoInterface/1.0", &none) == 0 &&
              none == nullptr,
          "an interface not offered was found");
    // Compares an address worked out inside the plug-in with one this compiler works out for the
    // same base class. A different layout on the two sides would give different addresses.
    check(link == static_cast<LinkInterface*>(s.driver), "link is not the driver's base");
    check(motion == static_cast<FocuserGotoInterface2*>(s.driver),
          "motion is not the driver's base");
    if (!link || !motion || !params || !temperature) return false;
    s.link = static_cast<LinkInterface*>(link);
    s.motion = static_cast<FocuserGotoInterface2*>(motion);
    s.port = static_cast<SerialPortParams2Interface*>(params);
    s.temperature = static_cast<FocuserTemperatureInterface*>(temperature);
    return true;
}

// The default has to be read before a name is set, since the store has no way back to empty. The
// COM7 stored here is the port that openLink must use in the next step.
void checkPortParameters(Session& s) {
    step("serial port parameters");
    SerialPortParams2Interface* port = s.port;
    port->getPortName(s.text);
    check(s.text.value.is("COM4"), "default port name");
    check(port->getBaudRate() == 9600 && port->baudRateIsFixed(), "baud rate");
    check(port->getParity() == 0 && port->parityIsFixed(), "parity");
    check(port->getDataBits() == 8 && port->getStopBits() == 1 && port->getFlowControl() == 0 &&
              port->flowControlIsFixed(),
          "line format");
    port->setPortName("COM7");
    check(s.settings->stored.is("COM7"), "setPortName did not store");
    port->getPortName(s.text);
    check(s.text.value.is("COM7"), "getPortName after setPortName");
}

void checkOpenLink(Session& s) {
    step("openLink");
    LinkInterface* link = s.link;
    check(!link->linkIsOpen(), "open before openLink");
    check(!link->openLinkIsAbortable(), "openLinkIsAbortable");
    check(link->openLink() == 0, "nonzero result");
    check(link->linkIsOpen(), "linkIsOpen after openLink");
    check(s.serial->openedAs.is("COM7 9600 0 -DTR_CONTROL 1"),
          "port opened with the wrong settings");
    // The handshake, the position query and the maximum query, in this order and with nothing
    // between them.
    check(s.serial->wire.is("??#?P#?V#"), "handshake, position and maximum not sent as such");
    // Counts from the start of the session, so it also requires that none of the steps before took
    // the lock. It stands ahead of the calls below so that they cannot add to the totals.
    check(s.mutex->locks == 1 && s.mutex->unlocks == 1, "openLink did not hold the lock once");
    int limit = -1;
    check(s.motion->minimumLimit(limit) == 0 && limit == 0, "minimumLimit");
    check(s.motion->maximumLimit(limit) == 0 && limit == 60000, "maximumLimit");
    int position = 0;
    check(s.motion->position(position) == 0 && position == 1000, "position");
}

void checkMoveToDone(Session& s) {
    step("a move followed to DONE");
    FocuserGotoInterface2* motion = s.motion;
    // Drops what the opening sent, so the comparison below sees only the position query and the
    // move command.
    s.serial->wire.clear();
    check(motion->stepChoiceCount() == 3, "stepChoiceCount");
    int steps = 0;
    check(motion->stepChoice(1, s.text, steps) == 0 && steps == 100 && s.text.value.is("100"),
          "stepChoice 1");
    check(motion->startMove(steps) == 0, "startMove");
    check(s.serial->wire.is("?P#CO  100#"), "the move command");
    bool complete = true;
    check(motion->isMoveComplete(complete) == 0 && !complete, "complete at once");
    int position = 0;
    // Each position call reads on in what the focuser reports, which is what brings the move to
    // its end. The limit of ten turns a move that never finishes into a failed check instead of an
    // endless loop.
    for (int polls = 0; polls < 10 && !complete; ++polls) {
        check(motion->position(position) == 0, "position during the move");
        motion->isMoveComplete(complete);
    }
    check(complete, "the move never ended");
    // The 1000 reported at the opening plus the 100 steps of choice 1.
    check(position == 1100, "the move did not end at 1100");
    check(motion->endMove() == 0, "endMove");
}

void checkTemperature(Session& s) {
    step("temperature");
    double celsius = 0;
    // 25.0 has an exact binary form, so comparing with == is sound here.
    check(s.temperature->getTemperature(celsius) == 0 && celsius == 25.0, "not 25.0");
}

void checkHalt(Session& s) {
    step("halt");
    // A move has to be under way first; otherwise isMoveComplete would be true whether or not the
    // halt worked. The commands it sends are cleared next, so that only the halt is compared.
    check(s.motion->startMove(-50) == 0, "startMove");
    s.serial->wire.clear();
    check(s.motion->abortMove() == 0, "abortMove");
    check(s.serial->wire.is("CH#"), "the halt command");
    bool complete = false;
    check(s.motion->isMoveComplete(complete) == 0 && complete, "still moving after the halt");
}

void checkCloseLink(Session& s) {
    step("closeLink");
    check(s.link->closeLink() == 0, "nonzero result");
    check(!s.link->linkIsOpen() && s.serial->closes == 1, "the port stayed open");
    // Compares the two totals with each other instead of a fixed number, since the number of polls
    // during the move depends on the focuser's script.
    check(s.mutex->locks == s.mutex->unlocks, "the lock was left held");
}

// The driver goes before the library, because its destructor is code inside that library. From
// here on the session's pointers to the driver, its interfaces and the three services must not be
// used.
void deleteDriverAndLibrary(Session& s) {
    step("delete");
    deletePlugInObject(s.root);
    // Six is the serial service, the settings, the mutex and the three opaque services.
    check(servicesDestroyed == 6, "the driver did not delete its six services");

    step("FreeLibrary");
    check(FreeLibrary(s.library) != 0, "FreeLibrary failed");
}

// The host's calls in the order TheSkyX makes them; a step that leaves
// nothing to go on with ends the session there.
int session(const char* pluginPath) {
    // The order is part of the test: later steps build on the port name, the open link and the
    // position that earlier ones leave behind.
    Session s;
    if (!loadLibrary(s, pluginPath)) return 1;
    checkDisplayName(s);
    if (!createDriver(s)) return 1;
    checkIdentity(s);
    if (!findInterfaces(s)) return 1;
    checkPortParameters(s);
    checkOpenLink(s);
    checkMoveToDone(s);
    checkTemperature(s);
    checkHalt(s);
    checkCloseLink(s);
    deleteDriverAndLibrary(s);
    // Closes the last step, so that a failure in FreeLibrary is counted before the result is
    // worked out.
    endStep();
    return stepsFailed == 0 ? 0 : 1;
}

}  // namespace

extern "C" int hostMain() {
    // Set before anything is loaded, so that a crash while the plug-in loads is reported too.
    SetUnhandledExceptionFilter(crashed);
    const int rc = session("Tovarin.dll");
    // Needed when the session ended early with its step still open; after a full session it
    // changes nothing.
    endStep();
    summary();
    // Ends the process with the result directly, since a build without a C runtime has no caller
    // that would turn a return value into an exit code.
    ExitProcess(static_cast<unsigned>(rc));
    return rc;
}

#if defined(__MINGW32__)
// Built with mingw-w64's GCC, as tovarin-host.exe is, the host starts as any
// program of that runtime does.
int main() { return hostMain(); }
#endif
