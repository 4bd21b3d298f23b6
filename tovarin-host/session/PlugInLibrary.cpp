/*
 * Finds the plug-in library, loads it and makes focuser drivers through the two functions it
 * exports. defaultPath() picks a path that load() can take; load() hands out an object only when
 * both functions were found, and that object holds the loader's handle until it is destroyed.
 * createDriver() passes the caller's services to the factory and gives up ownership of them only
 * once a driver exists. What differs between systems goes through the private static functions.
 */
#include "session/PlugInLibrary.h"

#include "FocuserDriverInterface.h"
#include "IoMutex.h"
#include "OpaqueHostService.h"
#include "SerialPortService.h"
#include "SettingsStore.h"
#include "services/StdHostString.h"

namespace {

// `path` with each "name/.." taken out. Exact for a path below the running
// program's own folder, which the system gives with every link resolved.
std::string withoutUpSteps(const std::string& path, char separator) {
    std::string out;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find(separator, start);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(start, end - start);
        const std::size_t last = out.rfind(separator);
        // A ".." removes the part before it only if a separator stands before that part and it is
        // not itself "..": "/opt/t/bin/../lib" becomes "/opt/t/lib", while "./../lib", built when
        // the program's folder is given as ".", stays whole.
        if (part == ".." && last != std::string::npos && out.substr(last + 1) != "..") {
            out.erase(last);
        } else if (start == 0) {
            out = part;
        } else {
            out += separator + part;
        }
        start = end + 1;
    }
    return out;
}

}  // namespace

std::string PlugInLibrary::defaultPath() {
    const std::string folder = programFolder();
#ifndef TOVARIN_INSTALLED_PLUGIN_DIR
#define TOVARIN_INSTALLED_PLUGIN_DIR "../lib"
#endif
#ifndef TOVARIN_PACKAGED_PLUGIN_DIR
#define TOVARIN_PACKAGED_PLUGIN_DIR ""
#endif
    // Beside the program in a build folder; where the installation put it
    // otherwise, or where the system's package did (on Linux: /usr/lib/tovarin).
    const std::string file = fileName();
    const auto inFolder = [&](std::string dir) {
        const bool absolute = dir[0] == '/';
        for (char& c : dir) {
            if (c == '/') c = separator();
        }
        return withoutUpSteps((absolute ? dir : folder + separator() + dir) + separator() + file,
                              separator());
    };
    std::string candidates[] = {folder + separator() + file, inFolder(TOVARIN_INSTALLED_PLUGIN_DIR),
                                std::string(TOVARIN_PACKAGED_PLUGIN_DIR)};
    // inFolder() would turn an empty name into a path in the program's folder, so an empty one
    // stays empty and is skipped below.
    if (!candidates[2].empty()) candidates[2] = inFolder(candidates[2]);
    for (const std::string& candidate : candidates) {
        if (!candidate.empty() && readable(candidate)) return candidate;
    }
    // With none readable, the path beside the program is returned, so a failed load still has a
    // file to name.
    return candidates[0];
}

std::unique_ptr<PlugInLibrary> PlugInLibrary::load(const std::string& given, std::string& error) {
    const std::string path = fullPath(given);
    std::string why;
    void* handle = openLibrary(path, why);
    if (handle == nullptr) {
        error = "cannot load the plug-in " + path + ": " + why;
        return nullptr;
    }
    auto name = reinterpret_cast<PlugInNameFunction>(findSymbol(handle, PlugInNameSymbol));
    auto factory = reinterpret_cast<PlugInFactoryFunction>(findSymbol(handle, PlugInFactorySymbol));
    if (name == nullptr || factory == nullptr) {
        error = path + " is not a focuser plug-in: it does not export " +
                (name == nullptr ? PlugInNameSymbol : PlugInFactorySymbol);
        // No object owns the handle yet, so it is released here; from the next step on the
        // destructor does it.
        closeLibrary(handle);
        return nullptr;
    }
    return std::unique_ptr<PlugInLibrary>(new PlugInLibrary(handle, path, name, factory));
}

PlugInLibrary::PlugInLibrary(void* library, std::string path, PlugInNameFunction name,
                             PlugInFactoryFunction factory)
    : handle(library), file(std::move(path)), nameFunction(name), factoryFunction(factory) {}

PlugInLibrary::~PlugInLibrary() { closeLibrary(handle); }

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
    // The factory gets plain pointers while the unique_ptrs still own the services: a refusal
    // deletes all six on return, so the factory must not have kept or deleted any.
    rc = factoryFunction(nullptr, instance, serial.get(), s4.get(), s5.get(), settings.get(),
                         s7.get(), mutex.get(), nullptr, &driver);
    if (rc != 0 || driver == nullptr) {
        // A factory that reports success but gives no driver becomes -1, so a null return never
        // comes with a zero code.
        if (rc == 0) rc = -1;
        return nullptr;
    }
    serial.release();
    s4.release();
    s5.release();
    settings.release();
    s7.release();
    mutex.release();
    // The void pointer is read as the root interface first and then narrowed; going straight to
    // the derived type would skip any address adjustment between the two. Neither cast checks the
    // object's type.
    return static_cast<FocuserDriverInterface*>(static_cast<DriverRootInterface*>(driver));
}
