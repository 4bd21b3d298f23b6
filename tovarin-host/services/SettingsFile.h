#pragma once

#include <functional>
#include <string>

// The settings file on this system's disk, for IniSettingsStore: where it
// is kept by default, a bounded read, and a save that takes turns with every
// other save of the same file, across processes, changing the file as it is
// then. One of SettingsFilePosix.cpp and SettingsFileWin32.cpp is built.
class SettingsFile {
public:
    static constexpr long MaxFileBytes = 1L << 20;

    // Linux and macOS: $XDG_CONFIG_HOME/tovarin/settings.ini, else
    // ~/.config/tovarin/settings.ini, with ~ the account's home when HOME is
    // not set. Windows: %APPDATA%\Tovarin\settings.ini.
    static std::string defaultPath();

    // The whole file into `text`, or false with `why` set; `missing` when
    // there is none. Only a regular file (or a link to one) of at most
    // MaxFileBytes is read: never a device, a FIFO or a file without end.
    static bool read(const std::string& path, std::string& text, std::string& why, bool& missing);

    // What a save makes of the file as the disk holds it at that moment
    // (`current`, "" and `missing` when there is none): true with the `body`
    // to write, or false with `why` to leave the file as it is.
    using Edit = std::function<bool(const std::string& current, bool missing, std::string& body,
                                    std::string& why)>;

    // Under the save lock, so that no other save comes between, reads the
    // file at `path` afresh (as read() does) and replaces it (through a
    // symlink, its target) with what `edit` makes of it, keeping its mode,
    // so that a crash leaves the old file or the new one; its folders are
    // made as needed. A read-only file, or one that cannot be read now, is
    // not replaced. False, with `failure` naming `path` and why (or edit's
    // own `why`), when the old file stays as it was.
    static bool update(const std::string& path, const Edit& edit, std::string& failure);

    // The prefix of the temporary files a save makes beside `target`.
    static std::string temporaryPrefix(const std::string& target);
    // The lock file a save holds beside `target`.
    static std::string lockPath(const std::string& target);
};
