/*
 * Finds the plug-in's library file, loads it and resolves its two exported functions, which the
 * object then calls for the display name and for new drivers. The object owns the library handle
 * and closes it when destroyed, after which the function pointers and any driver's code are gone.
 * Services pass to a driver only once the factory has succeeded.
 */
#include "session/PlugInLibrary.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

#include "FocuserDriverInterface.h"
#include "IoMutex.h"
#include "OpaqueHostService.h"
#include "SerialPortService.h"
#include "SettingsStore.h"
#include "services/StdHostString.h"

namespace {

#if defined(__APPLE__)
constexpr char LibraryFile[] = "libTovarin.dylib";
#else
constexpr char LibraryFile[] = "libTovarin.so";
#endif

// Cuts the running program's path at its last slash, so /opt/t/bin/tool gives /opt/t/bin; falls
// back to the current folder when the system does not tell the path.
std::string programFolder() {
    char self[4096];
#if defined(__APPLE__)
    std::uint32_t size = sizeof self;
    // Non-zero means the path did not fit in the buffer.
    if (_NSGetExecutablePath(self, &size) != 0) return ".";
    std::string path(self);
#else
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return ".";
    // readlink writes no terminating zero, so the length has to come from its result.
    std::string path(self, static_cast<std::size_t>(n));
#endif
    return path.substr(0, path.find_last_of('/'));
}

}  // namespace

std::string PlugInLibrary::defaultPath() {
    const std::string folder = programFolder();
#ifndef TOVARIN_INSTALLED_PLUGIN_DIR
#define TOVARIN_INSTALLED_PLUGIN_DIR "../lib"
#endif
    // Beside the program in a build folder; where the installation put it otherwise.
    const std::string installed = TOVARIN_INSTALLED_PLUGIN_DIR;
    // An absolute folder is used as it stands; a relative one counts from the program, so ../lib
    // beside /opt/t/bin gives /opt/t/bin/../lib.
    const std::string installedFolder = installed[0] == '/' ? installed : folder + "/" + installed;
    for (const std::string& candidate :
         {folder + "/" + LibraryFile, installedFolder + "/" + LibraryFile}) {
        if (::access(candidate.c_str(), R_OK) == 0) return candidate;
    }
    // Nothing readable was found; returning a path anyway lets load() fail with an error that
    // names it.
    return folder + "/" + LibraryFile;
}

std::unique_ptr<PlugInLibrary> PlugInLibrary::load(const std::string& path, std::string& error) {
    // RTLD_NOW makes unresolved symbols fail here instead of in the middle of a later call;
    // RTLD_LOCAL keeps the plug-in's symbols from serving libraries loaded afterwards.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        // Asked once and kept, because dlerror clears its message when read.
        const char* why = ::dlerror();
        error = "cannot load the plug-in " + path + ": " + (why != nullptr ? why : "unknown error");
        return nullptr;
    }
    auto name = reinterpret_cast<PlugInNameFunction>(::dlsym(handle, PlugInNameSymbol));
    auto factory = reinterpret_cast<PlugInFactoryFunction>(::dlsym(handle, PlugInFactorySymbol));
    if (name == nullptr || factory == nullptr) {
        error = path + " is not a focuser plug-in: it does not export " +
                (name == nullptr ? PlugInNameSymbol : PlugInFactorySymbol);
        ::dlclose(handle);
        return nullptr;
    }
    // From here the object owns the handle; the failure path above has to close it by hand.
    return std::unique_ptr<PlugInLibrary>(new PlugInLibrary(handle, path, name, factory));
}

PlugInLibrary::PlugInLibrary(void* library, std::string path, PlugInNameFunction name,
                             PlugInFactoryFunction factory)
    : handle(library), file(std::move(path)), nameFunction(name), factoryFunction(factory) {}

PlugInLibrary::~PlugInLibrary() { ::dlclose(handle); }

std::string PlugInLibrary::displayName() const {
    StdHostString name;
    nameFunction(name);
    return name.str();
}

FocuserDriverInterface* PlugInLibrary::createDriver(std::unique_ptr<SerialPortService> serial,
                                                    std::unique_ptr<SettingsStore> settings,
                                                    std::unique_ptr<IoMutex> mutex, int& rc) const {
    // The three services the driver only owns; it deletes them with itself.
    auto s4 = std::make_unique<OpaqueHostService>();
    auto s5 = std::make_unique<OpaqueHostService>();
    auto s7 = std::make_unique<OpaqueHostService>();
    const int instance = 0;
    void* driver = nullptr;
    // The factory gets plain pointers while the unique_ptrs still own the services, so on failure
    // they are deleted here and the factory must not have deleted them itself.
    rc = factoryFunction(nullptr, instance, serial.get(), s4.get(), s5.get(), settings.get(),
                         s7.get(), mutex.get(), nullptr, &driver);
    if (rc != 0 || driver == nullptr) {
        // Success without a driver becomes -1, so the caller does not see code 0 beside a null
        // result.
        if (rc == 0) rc = -1;
        return nullptr;
    }
    // The driver owns the services now; without these releases they would be deleted twice.
    serial.release();
    s4.release();
    s5.release();
    settings.release();
    s7.release();
    mutex.release();
    // The void pointer is taken as a DriverRootInterface first and then cast down, which lets the
    // compiler adjust the address if that base does not sit at the start of the object.
    return static_cast<FocuserDriverInterface*>(static_cast<DriverRootInterface*>(driver));
}
