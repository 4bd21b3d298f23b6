#include "session/PlugInLibrary.h"

#include "FocuserDriverInterface.h"
#include "IoMutex.h"
#include "OpaqueHostService.h"
#include "SerialPortService.h"
#include "SettingsStore.h"
#include "services/StdHostString.h"

std::string PlugInLibrary::defaultPath() {
    const std::string folder = programFolder();
#ifndef TOVARIN_INSTALLED_PLUGIN_DIR
#define TOVARIN_INSTALLED_PLUGIN_DIR "../lib"
#endif
    // Beside the program in a build folder; where the installation put it otherwise.
    std::string installed = TOVARIN_INSTALLED_PLUGIN_DIR;
    const bool absolute = installed[0] == '/';
    for (char& c : installed) {
        if (c == '/') c = separator();
    }
    const std::string installedFolder = absolute ? installed : folder + separator() + installed;
    const std::string file = fileName();
    for (const std::string& candidate :
         {folder + separator() + file, installedFolder + separator() + file}) {
        if (readable(candidate)) return candidate;
    }
    return folder + separator() + file;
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
    rc = factoryFunction(nullptr, instance, serial.get(), s4.get(), s5.get(), settings.get(),
                         s7.get(), mutex.get(), nullptr, &driver);
    if (rc != 0 || driver == nullptr) {
        if (rc == 0) rc = -1;
        return nullptr;
    }
    serial.release();
    s4.release();
    s5.release();
    settings.release();
    s7.release();
    mutex.release();
    return static_cast<FocuserDriverInterface*>(static_cast<DriverRootInterface*>(driver));
}
