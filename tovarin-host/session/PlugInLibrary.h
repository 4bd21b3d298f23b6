#pragma once

#include <memory>
#include <string>

#include "PlugInEntryPoints.h"

class FocuserDriverInterface;
class IoMutex;
class SerialPortService;
class SettingsStore;

// The plug-in loaded the way the host loads it: by path, its two functions
// resolved by name. The library stays loaded while this object lives, so
// every driver it made must be deleted first.
class PlugInLibrary {
public:
    // libTovarin beside this program (a build folder), else where installing
    // put it: the host's focuser plug-in folder, or the Debian package's
    // folder for it.
    static std::string defaultPath();
    // Null, with `error` set, when the library cannot be loaded or lacks an export.
    static std::unique_ptr<PlugInLibrary> load(const std::string& path, std::string& error);

    ~PlugInLibrary();
    PlugInLibrary(const PlugInLibrary&) = delete;
    PlugInLibrary& operator=(const PlugInLibrary&) = delete;

    std::string displayName() const;
    // A new driver, owning the services handed in, or null with the factory's code in `rc`.
    FocuserDriverInterface* createDriver(std::unique_ptr<SerialPortService> serial,
                                         std::unique_ptr<SettingsStore> settings,
                                         std::unique_ptr<IoMutex> mutex, int& rc) const;
    const std::string& path() const { return file; }

private:
    PlugInLibrary(void* handle, std::string path, PlugInNameFunction name,
                  PlugInFactoryFunction factory);

    // This system's part (PlugInLibraryPosix.cpp or PlugInLibraryWin32.cpp):
    // the plug-in's file name, the folder of the running program, and the
    // loader's calls, with `why` in the system's words when one fails.
    static const char* fileName();
    static char separator();
    static std::string programFolder();
    static bool readable(const std::string& path);
    // The path as the system itself names it in full: on Windows with ".."
    // and "." resolved and / made \\; elsewhere as given.
    static std::string fullPath(const std::string& path);
    static void* openLibrary(const std::string& path, std::string& why);
    static void* findSymbol(void* handle, const char* name);
    static void closeLibrary(void* handle);

    void* handle;
    std::string file;
    PlugInNameFunction nameFunction;
    PlugInFactoryFunction factoryFunction;
};
