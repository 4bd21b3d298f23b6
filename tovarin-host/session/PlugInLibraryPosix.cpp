/*
 * Answers PlugInLibrary's system questions on Linux and macOS: the program's folder comes from the
 * path the system reports, or is "." when that cannot be had, and the library is handled through
 * dlopen, dlsym and dlclose.
 */
#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

#include "session/PlugInLibrary.h"

const char* PlugInLibrary::fileName() {
#if defined(__APPLE__)
    return "libTovarin.dylib";
#else
    return "libTovarin.so";
#endif
}

char PlugInLibrary::separator() { return '/'; }

std::string PlugInLibrary::programFolder() {
    char self[4096];
#if defined(__APPLE__)
    std::uint32_t size = sizeof self;
    if (_NSGetExecutablePath(self, &size) != 0) return ".";
    std::string path(self);
#else
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return ".";
    // readlink writes no terminating null, so the length has to come from its result.
    std::string path(self, static_cast<std::size_t>(n));
#endif
    return path.substr(0, path.find_last_of('/'));
}

bool PlugInLibrary::readable(const std::string& path) { return ::access(path.c_str(), R_OK) == 0; }

std::string PlugInLibrary::fullPath(const std::string& path) { return path; }

void* PlugInLibrary::openLibrary(const std::string& path, std::string& why) {
    // RTLD_NOW makes an unresolved function fail the load here, with a reason, rather than at its
    // first call; RTLD_LOCAL keeps the plug-in's symbols from libraries loaded later.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* error = ::dlerror();
        why = error != nullptr ? error : "unknown error";
    }
    return handle;
}

void* PlugInLibrary::findSymbol(void* handle, const char* name) { return ::dlsym(handle, name); }

void PlugInLibrary::closeLibrary(void* handle) { ::dlclose(handle); }
