// A Windows host in Microsoft's C++ ABI, the one TheSkyX is built with: it
// loads Tovarin.dll with LoadLibraryA, hands the factory services of its own
// (a scripted focuser on its serial service, a settings store, a mutex, text
// objects) and drives a whole session through the interface tables, the way
// the host does. Any slot of a table laid out differently on the two sides
// shows here as a wrong answer or a crash; a crash counts as the failure of
// the step it happened in.
//
// It needs no C or C++ runtime of its own: KERNEL32 for loading, output and
// memory, the C runtime every Windows 10 has for a few string functions.
// It prints "msvc-host: all N steps passed" only when every step passed.
#include <cstdint>
#include <cstring>
#include <new>

#include "DeviceTypes.h"
#include "FocuserDriverInterface.h"
#include "FocuserTemperatureInterface.h"
#include "HostString.h"
#include "IoMutex.h"
#include "OpaqueHostService.h"
#include "PlugInEntryPoints.h"
#include "SerialPortParams2Interface.h"
#include "SerialPortService.h"
#include "SettingsStore.h"

extern "C" {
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

int _fltused = 0;
int __cdecl _purecall() {
    ExitProcess(4);
    return 0;
}
}

void* operator new(std::size_t bytes) { return HeapAlloc(GetProcessHeap(), 0, bytes ? bytes : 1); }
void operator delete(void* block) noexcept {
    if (block != nullptr) HeapFree(GetProcessHeap(), 0, block);
}
void operator delete(void* block, std::size_t) noexcept { operator delete(block); }

namespace {

// ---- output and the step record ----

void print(const char* text) {
    unsigned long written = 0;
    WriteFile(GetStdHandle(static_cast<unsigned long>(-11)), text,
              static_cast<unsigned long>(std::strlen(text)), &written, nullptr);
}

// `value` in decimal into `text`, which holds 24 bytes.
void formatNumber(long value, char* text) {
    char digits[24];
    int n = 0;
    const bool negative = value < 0;
    unsigned long v = negative ? 0ul - static_cast<unsigned long>(value)
                               : static_cast<unsigned long>(value);
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    if (negative) digits[n++] = '-';
    for (int i = 0; i < n; ++i) text[i] = digits[n - 1 - i];
    text[n] = '\0';
}

void printNumber(long value) {
    char text[24];
    formatNumber(value, text);
    print(text);
}

void printHex(unsigned long value) {
    char text[11] = "0x";
    for (int i = 0; i < 8; ++i) text[2 + i] = "0123456789abcdef"[(value >> (28 - 4 * i)) & 0xf];
    text[10] = '\0';
    print(text);
}

const char* currentStep = "start";
bool stepFailed = false;
int stepsPassed = 0;
int stepsFailed = 0;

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

void step(const char* name) {
    endStep();
    currentStep = name;
}

void check(bool ok, const char* what) {
    if (ok) return;
    stepFailed = true;
    print("FAIL ");
    print(currentStep);
    print(": ");
    print(what);
    print("\n");
}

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

template <int Size>
struct Text {
    char bytes[Size] = {};
    int length = 0;
    void set(const char* text) {
        length = 0;
        append(text);
    }
    void append(const char* text) {
        while (*text != '\0' && length < Size - 1) bytes[length++] = *text++;
        bytes[length] = '\0';
    }
    void appendNumber(long value) {
        char text[24];
        formatNumber(value, text);
        append(text);
    }
    bool is(const char* text) const { return std::strcmp(bytes, text) == 0; }
    void clear() { set(""); }
};

int servicesDestroyed = 0;

class HostText : public HostString {
public:
    const char* text() const override { return value.bytes; }
    int setText(const char* text) override {
        value.set(text);
        ++sets;
        return 0;
    }
    Text<256> value;
    int sets = 0;
};

// A focuser at 1000 of 60000 that answers every command at once and reports
// a move as two positions and "DONE", all waiting on the line at once.
class ScriptedSerial : public SerialPortService {
public:
    ~ScriptedSerial() override { ++servicesDestroyed; }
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
        input.clear();
        taken = 0;
        return 0;
    }
    int read(char* buffer, int count, int& bytesRead, int& timeoutMs) override {
        (void)timeoutMs;
        bytesRead = 0;
        if (!isOpen) return NotOpen;
        while (bytesRead < count && taken < input.length)
            buffer[bytesRead++] = input.bytes[taken++];
        return 0;
    }
    int write(const char* data, int& length, int& bytesWritten) override {
        bytesWritten = 0;
        if (!isOpen) return NotOpen;
        Text<16> command;
        for (int i = 0; i < length && i < 15; ++i) {
            const char one[2] = {data[i], '\0'};
            command.append(one);
        }
        wire.append(command.bytes);
        bytesWritten = length;
        answer(command);
        return 0;
    }

    static constexpr int NotOpen = 301;
    Text<64> openedAs;
    Text<512> wire;
    int opens = 0;
    int closes = 0;
    bool isOpen = false;

private:
    void reply(const char* letter, long value) {
        input.append(letter);
        input.appendNumber(value);
        input.append("#");
    }
    void answer(const Text<16>& command) {
        if (command.is("??#")) {
            input.append("OK#");
        } else if (command.is("?P#")) {
            reply("P", position);
        } else if (command.is("?V#")) {
            reply("V", 60000);
        } else if (command.is("?T#")) {
            reply("T", 50);
        } else if (command.bytes[0] == 'C' &&
                   (command.bytes[1] == 'O' || command.bytes[1] == 'I')) {
            long steps = 0;
            for (const char* c = command.bytes + 2; *c != '#' && *c != '\0'; ++c) {
                if (*c >= '0' && *c <= '9') steps = steps * 10 + (*c - '0');
            }
            const long target = position + (command.bytes[1] == 'O' ? steps : -steps);
            reply("P", (position + target) / 2);
            reply("P", target);
            input.append("DONE#");
            position = target;
        }
    }

    Text<128> input;
    int taken = 0;
    long position = 1000;
};

class HostSettings : public SettingsStore {
public:
    ~HostSettings() override { ++servicesDestroyed; }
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
    Text<64> stored;
    int reads = 0;
};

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

int session(const char* pluginPath) {
    step("LoadLibraryA");
    void* library = LoadLibraryA(pluginPath);
    check(library != nullptr, "the plug-in did not load");
    if (library == nullptr) return 1;
    auto name = reinterpret_cast<PlugInNameFunction>(GetProcAddress(library, PlugInNameSymbol));
    auto factory =
        reinterpret_cast<PlugInFactoryFunction>(GetProcAddress(library, PlugInFactorySymbol));
    check(name != nullptr && factory != nullptr, "sbPlugInName2 or sbPlugInFactory2 not exported");
    if (name == nullptr || factory == nullptr) return 1;

    step("sbPlugInName2");
    HostText display;
    check(name(display) == 0, "nonzero result");
    check(display.value.is("X2Focuser Plug In") && display.sets == 1, "wrong display name");

    step("sbPlugInFactory2");
    auto* serial = new ScriptedSerial;
    auto* settings = new HostSettings;
    auto* mutex = new HostMutex;
    int index = 0;
    void* out = nullptr;
    check(factory(nullptr, index, serial, new HostService, new HostService, settings,
                  new HostService, mutex, nullptr, &out) == 0,
          "nonzero result");
    check(out != nullptr, "no driver");
    if (out == nullptr) return 1;
    auto* root = static_cast<DriverRootInterface*>(out);
    auto* driver = static_cast<FocuserDriverInterface*>(root);

    step("identity");
    check(root->deviceType() == FocuserDeviceType, "deviceType is not 2");
    HostText text;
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
    check(serial->opens == 0 && mutex->locks == 0, "identity touched the device or the lock");

    step("findInterface");
    void* link = nullptr;
    void* motion = nullptr;
    void* params = nullptr;
    void* temperature = nullptr;
    void* none = &index;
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
    check(link == static_cast<LinkInterface*>(driver), "link is not the driver's base");
    check(motion == static_cast<FocuserGotoInterface2*>(driver), "motion is not the driver's base");
    if (!link || !motion || !params || !temperature) return 1;
    auto* linkIf = static_cast<LinkInterface*>(link);
    auto* motionIf = static_cast<FocuserGotoInterface2*>(motion);
    auto* portIf = static_cast<SerialPortParams2Interface*>(params);
    auto* temperatureIf = static_cast<FocuserTemperatureInterface*>(temperature);

    step("serial port parameters");
    portIf->getPortName(text);
    check(text.value.is("COM4"), "default port name");
    check(portIf->getBaudRate() == 9600 && portIf->baudRateIsFixed(), "baud rate");
    check(portIf->getParity() == 0 && portIf->parityIsFixed(), "parity");
    check(portIf->getDataBits() == 8 && portIf->getStopBits() == 1 &&
              portIf->getFlowControl() == 0 && portIf->flowControlIsFixed(),
          "line format");
    portIf->setPortName("COM7");
    check(settings->stored.is("COM7"), "setPortName did not store");
    portIf->getPortName(text);
    check(text.value.is("COM7"), "getPortName after setPortName");

    step("openLink");
    check(!linkIf->linkIsOpen(), "open before openLink");
    check(!linkIf->openLinkIsAbortable(), "openLinkIsAbortable");
    check(linkIf->openLink() == 0, "nonzero result");
    check(linkIf->linkIsOpen(), "linkIsOpen after openLink");
    check(serial->openedAs.is("COM7 9600 0 -DTR_CONTROL 1"), "port opened with the wrong settings");
    check(serial->wire.is("??#?P#?V#"), "handshake, position and maximum not sent as such");
    check(mutex->locks == 1 && mutex->unlocks == 1, "openLink did not hold the lock once");
    int limit = -1;
    check(motionIf->minimumLimit(limit) == 0 && limit == 0, "minimumLimit");
    check(motionIf->maximumLimit(limit) == 0 && limit == 60000, "maximumLimit");
    int position = 0;
    check(motionIf->position(position) == 0 && position == 1000, "position");

    step("a move followed to DONE");
    serial->wire.clear();
    check(motionIf->stepChoiceCount() == 3, "stepChoiceCount");
    int steps = 0;
    check(motionIf->stepChoice(1, text, steps) == 0 && steps == 100 && text.value.is("100"),
          "stepChoice 1");
    check(motionIf->startMove(steps) == 0, "startMove");
    check(serial->wire.is("?P#CO  100#"), "the move command");
    bool complete = true;
    check(motionIf->isMoveComplete(complete) == 0 && !complete, "complete at once");
    for (int polls = 0; polls < 10 && !complete; ++polls) {
        check(motionIf->position(position) == 0, "position during the move");
        motionIf->isMoveComplete(complete);
    }
    check(complete, "the move never ended");
    check(position == 1100, "the move did not end at 1100");
    check(motionIf->endMove() == 0, "endMove");

    step("temperature");
    double celsius = 0;
    check(temperatureIf->getTemperature(celsius) == 0 && celsius == 25.0, "not 25.0");

    step("halt");
    check(motionIf->startMove(-50) == 0, "startMove");
    serial->wire.clear();
    check(motionIf->abortMove() == 0, "abortMove");
    check(serial->wire.is("CH#"), "the halt command");
    check(motionIf->isMoveComplete(complete) == 0 && complete, "still moving after the halt");

    step("closeLink");
    check(linkIf->closeLink() == 0, "nonzero result");
    check(!linkIf->linkIsOpen() && serial->closes == 1, "the port stayed open");
    check(mutex->locks == mutex->unlocks, "the lock was left held");

    step("delete");
    delete root;
    check(servicesDestroyed == 6, "the driver did not delete its six services");

    step("FreeLibrary");
    check(FreeLibrary(library) != 0, "FreeLibrary failed");
    endStep();
    return stepsFailed == 0 ? 0 : 1;
}

}  // namespace

extern "C" int hostMain() {
    SetUnhandledExceptionFilter(crashed);
    const int rc = session("Tovarin.dll");
    endStep();
    summary();
    ExitProcess(static_cast<unsigned>(rc));
    return rc;
}
