#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "SettingsStore.h"
#include "services/SettingsFile.h"

// The host's settings in a small INI-style text file:
//
//     [Tovarin]
//     PortName = /dev/ttyUSB0
//
// A value that would not survive that form as it stands (leading or trailing
// blanks, quotes, backslashes, control characters) is written in double
// quotes with backslash escapes. A file edited by hand keeps what the user
// put there: comments, blank lines and order survive a save, a key given
// twice is read as its last value and saved once, and a UTF-8 byte-order
// mark is accepted. Section and key names match whatever their case, as
// Windows' own INI functions have them ([tovarin] / portname is the port);
// only A to Z fold, so that no locale makes two other names one.
//
// A save changes one key of the file as it is on disk at that moment, never
// of the copy this store read: under the save lock it reads the file afresh,
// changes that key and writes the rest as it found it, so what another
// program (another tovarin-host, another store) saved or the user edited
// since is kept. The store then holds what it wrote. Should the file no
// longer make sense (a hand edit half done), the save is refused, naming
// the file and the line, and the file is left as it is.
//
// Every write replaces the file atomically (through a symlink, onto its
// target, with the file's mode kept), so a crash leaves either the old file
// or the new one; a save after a crash removes what the crashed one left.
// Saves from several processes at once take turns, through a lock file beside
// the settings file that lives as long as a save. A read-only file is never
// replaced, and only a regular file (or a symlink to one) of at most 1 MiB
// is read: never a device, a FIFO or a file without end.
//
// Reads answer from the store's copy: what the file was at load() or at
// this store's last save. A change another program makes is seen after the
// next load() or save, not before.
//
// One store may serve several drivers of one program at once (a device's
// view each, see DeviceSettings), from any thread: saves take turns, and a
// read never waits for a save on the disk, only for its lines.
class IniSettingsStore : public SettingsStore {
public:
    static constexpr long MaxFileBytes = SettingsFile::MaxFileBytes;

    // $XDG_CONFIG_HOME/tovarin/settings.ini, else ~/.config/tovarin/settings.ini,
    // with ~ the account's home when HOME is not set; %APPDATA%\Tovarin\settings.ini
    // on Windows.
    static std::string defaultPath();

    explicit IniSettingsStore(std::string path);

    // Reads the file; a missing file is an empty store. False, with `error`
    // naming the file and the line, when it cannot be read or makes no sense.
    bool load(std::string& error);
    // What a person does when the file at `path` would not load, judged from
    // what is there: a sentence.
    static std::string whatToDo(const std::string& path);

    int readString(const char* section, const char* key, const char* defaultValue, char* out,
                   int outSize) override;
    // 0, or nonzero with lastError() set when the file could not be replaced
    // (or no longer makes sense); the old file then stays as it was.
    int writeString(const char* section, const char* key, const char* value) override;

    // Answers `value` for this key, without storing it, until a value is
    // stored for the key (which is then read back, as from any store).
    void overrideValue(const std::string& section, const std::string& key, std::string value);
    // What readString gives, of any length; nothing when neither stored nor overridden.
    std::optional<std::string> value(const std::string& section, const std::string& key) const;
    // The sections the file holds, as the user spelled them, each once.
    std::vector<std::string> sections() const;

    const std::string& path() const { return file; }
    // Why the last write failed ("" once one has gone well).
    std::string lastError() const;

    // The prefix of the temporary files a save makes beside `target`.
    static std::string temporaryPrefix(const std::string& target);
    // The lock file a save holds beside `target`.
    static std::string lockPath(const std::string& target);

private:
    // One line of the file as it was read or will be written.
    struct Line {
        std::string text;     // as written: comments, blanks and headers verbatim
        std::string section;  // the section it belongs to
        std::string key;      // "" unless a key = value line
        std::string value;
    };

    // The lines of the file's text `all`, or false with `error` naming
    // `file` and the line that makes no sense.
    static bool parse(const std::string& file, std::string all, std::vector<Line>& lines,
                      std::string& error);
    // `lines` with the key's one value changed to `value`.
    static std::vector<Line> changed(const std::vector<Line>& lines, const std::string& section,
                                     const std::string& key, const std::string& value);
    // The last value stored for the key (a hand-edited file may repeat one).
    const std::string* find(const std::string& section, const std::string& key) const;

    const std::string file;
    // Held for the file's lines, never over the disk; `saving` over a whole save.
    mutable std::mutex turn;
    std::mutex saving;
    std::vector<Line> lines;
    // By the names folded to lower case.
    std::map<std::pair<std::string, std::string>, std::string> overrides;
    std::string failure;
};
