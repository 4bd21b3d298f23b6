// Counts every heap allocation the loaded plug-in makes during a whole
// session. malloc and its kin, and operator new, are replaced for the whole
// program; the library resolves them to these.
#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include <gtest/gtest.h>

#include "FocuserDriverInterface.h"
#include "FocuserTemperatureInterface.h"
#include "HostString.h"
#include "PlugInEntryPoints.h"
#include "fakes/DefaultsSettingsStore.h"
#include "fakes/InstantFocuserPort.h"
#include "fakes/MakeDriver.h"
#include "fakes/NullIoMutex.h"

// glibc's own entry points. The replacements below must go through these, since calling malloc by
// its usual name would lead straight back into them.
extern "C" void* __libc_malloc(std::size_t);
extern "C" void* __libc_calloc(std::size_t, std::size_t);
extern "C" void* __libc_realloc(void*, std::size_t);
extern "C" void* __libc_memalign(std::size_t, std::size_t);
extern "C" void __libc_free(void*);

namespace {
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
// Runs inside malloc, so it must not allocate. Both atomics have constant initial values and are
// ready before any dynamic initialiser can call malloc.
void note() {
    if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1);
}
}  // namespace

extern "C" void* malloc(std::size_t n) {
    note();
    return __libc_malloc(n);
}
extern "C" void* calloc(std::size_t n, std::size_t size) {
    note();
    return __libc_calloc(n, size);
}
extern "C" void* realloc(void* p, std::size_t n) {
    note();
    return __libc_realloc(p, n);
}
extern "C" void* aligned_alloc(std::size_t alignment, std::size_t n) {
    note();
    return __libc_memalign(alignment, n);
}
extern "C" int posix_memalign(void** out, std::size_t alignment, std::size_t n) {
    note();
    *out = __libc_memalign(alignment, n);
    // The error is the return value here, as POSIX has it, and not left in errno.
    return *out != nullptr ? 0 : ENOMEM;
}
extern "C" void free(void* p) { __libc_free(p); }

// Goes past the malloc above to glibc's, so that one new counts once and not twice.
void* operator new(std::size_t n) {
    note();
    if (void* p = __libc_malloc(n)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { __libc_free(p); }
void operator delete[](void* p) noexcept { __libc_free(p); }
// The sized forms are replaced as well, so that whichever one the compiler picks, the block goes
// back to the heap it came from.
void operator delete(void* p, std::size_t) noexcept { __libc_free(p); }
void operator delete[](void* p, std::size_t) noexcept { __libc_free(p); }

namespace {

// A host text that allocates nothing, so that any count is the driver's.
class FixedString : public HostString {
public:
    const char* text() const override { return value; }
    int setText(const char* text) override {
        // Copies at most 63 characters. The last byte keeps its initial zero, so a longer text is
        // cut but still terminated.
        std::strncpy(value, text, sizeof value - 1);
        return 0;
    }

private:
    char value[64] = {};
};

TEST(AllocationTest, WholeSessionAllocatesNothing) {
    // RTLD_NOW binds the library's functions at load, so a missing symbol shows up here and not in
    // the middle of the session.
    void* library = dlopen(TOVARIN_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto factory = reinterpret_cast<PlugInFactoryFunction>(dlsym(library, PlugInFactorySymbol));
    ASSERT_NE(factory, nullptr);
    auto* port = new InstantFocuserPort(50);
    HostServices services;
    services.serial = port;
    services.settings = new DefaultsSettingsStore;
    services.mutex = new NullIoMutex;
    void* out = makeDriver(factory, services);
    ASSERT_NE(out, nullptr);
    // The void pointer is first read as the root interface, and only then cast down, so that the
    // compiler can adjust the address if it has to.
    auto* driver = static_cast<FocuserDriverInterface*>(static_cast<DriverRootInterface*>(out));
    void* found = nullptr;
    driver->findInterface(FocuserTemperatureInterfaceName, &found);
    auto* temperature = static_cast<FocuserTemperatureInterface*>(found);
    FixedString label;

    // Everything the test itself needs has been created by now; from here to the reset, an
    // allocation counts against the driver.
    counting = true;
    int rc = driver->openLink();
    int position = 0;
    rc |= driver->position(position);
    rc |= driver->startMove(500);
    bool complete = false;
    int polls = 0;
    // Gives up after 1000 polls, so a move that does not end fails the check below instead of
    // hanging. The position is read before the completion check, so the value compared later comes
    // from the pass that found the move complete.
    while (!complete && polls++ < 1000) {
        rc |= driver->position(position);
        driver->isMoveComplete(complete);
    }
    double t = 0;
    rc |= temperature->getTemperature(t);
    int steps = 0;
    driver->stepChoice(1, label, steps);
    driver->deviceLongName(label);
    rc |= driver->closeLink();
    // Counting stops before the checks, to keep the test framework's own allocations out of the
    // total.
    counting = false;

    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(complete);
    EXPECT_EQ(position, 30500);
    EXPECT_EQ(allocations.load(), 0) << "heap allocations during the session";
    delete driver;

    // The count does reach into the library: creating a driver is its one allocation.
    auto* second = new InstantFocuserPort;
    counting = true;
    HostServices bare;
    bare.serial = second;
    out = makeDriver(factory, bare);
    ASSERT_NE(out, nullptr);
    counting = false;
    // The total is not reset in between; it goes on from the zero expected above.
    EXPECT_GE(allocations.load(), 1);
    delete static_cast<DriverRootInterface*>(out);
    // Must come after both deletes, because the drivers' destructors live in the library.
    dlclose(library);
}

}  // namespace
