#include "services/IniSettingsStore.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace {

std::string trim(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string::npos) return "";
    const auto last = s.find_last_not_of(" \t\r");
    return s.substr(first, last - first + 1);
}

bool needsQuotes(const std::string& v) {
    if (v.empty()) return false;
    if (v.front() == ' ' || v.front() == '\t' || v.back() == ' ' || v.back() == '\t') return true;
    if (v.front() == '"') return true;
    for (unsigned char c : v) {
        if (c == '\\' || c < 0x20 || c == 0x7f) return true;
    }
    return false;
}

std::string quote(const std::string& v) {
    if (!needsQuotes(v)) return v;
    std::string out = "\"";
    for (unsigned char c : v) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    char hex[5];
                    std::snprintf(hex, sizeof hex, "\\x%02x", c);
                    out += hex;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

bool unquote(const std::string& raw, std::string& value) {
    if (raw.empty() || raw.front() != '"') {
        value = raw;
        return true;
    }
    value.clear();
    for (std::size_t i = 1; i < raw.size(); ++i) {
        char c = raw[i];
        if (c == '"') return i + 1 == raw.size();
        if (c != '\\') {
            value += c;
            continue;
        }
        if (++i == raw.size()) return false;
        switch (raw[i]) {
            case '"':
                value += '"';
                break;
            case '\\':
                value += '\\';
                break;
            case 'n':
                value += '\n';
                break;
            case 't':
                value += '\t';
                break;
            case 'r':
                value += '\r';
                break;
            case 'x': {
                if (i + 2 >= raw.size() || !std::isxdigit(static_cast<unsigned char>(raw[i + 1])) ||
                    !std::isxdigit(static_cast<unsigned char>(raw[i + 2]))) {
                    return false;
                }
                value += static_cast<char>(std::strtol(raw.substr(i + 1, 2).c_str(), nullptr, 16));
                i += 2;
                break;
            }
            default:
                return false;
        }
    }
    return false;
}

bool makeParents(const std::string& path) {
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        const std::string dir = path.substr(0, slash);
        if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    return true;
}

std::string folderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

const char* kindOf(mode_t mode) {
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a plain file";
}

// Why a file is not one to read settings from ("" when it is): anything but
// a regular file could block, never end, or (a serial port) reset a device
// merely by being opened.
std::string refusal(const struct stat& st) {
    if (S_ISDIR(st.st_mode)) return std::string("cannot be read: ") + std::strerror(EISDIR);
    if (!S_ISREG(st.st_mode)) {
        return std::string("is not a regular file but ") + kindOf(st.st_mode) +
               "; settings are read only from a regular file";
    }
    if (st.st_size > IniSettingsStore::MaxFileBytes) {
        return "is larger than 1 MiB, which no settings file is; it was not read";
    }
    return "";
}

// The whole file, or false with `why` set; `missing` when there is none.
bool readAll(const std::string& path, std::string& text, std::string& why, bool& missing) {
    missing = false;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        missing = errno == ENOENT;
        why = std::string("cannot be read: ") + std::strerror(errno);
        return false;
    }
    why = refusal(st);
    if (!why.empty()) return false;
    // Non-blocking and without becoming a controlling terminal, in case what
    // was checked is swapped for something else before the open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        missing = errno == ENOENT;
        why = std::string("cannot be read: ") + std::strerror(errno);
        return false;
    }
    if (::fstat(fd, &st) == 0) why = refusal(st);
    char buffer[4096];
    while (why.empty()) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) why = std::string("cannot be read: ") + std::strerror(errno);
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        // A file that grows while it is read is held to the same limit.
        if (text.size() > static_cast<std::size_t>(IniSettingsStore::MaxFileBytes)) {
            why = "is larger than 1 MiB, which no settings file is; it was not read";
        }
    }
    ::close(fd);
    return why.empty();
}

std::string octal(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

constexpr char ByteOrderMark[] = "\xEF\xBB\xBF";

}  // namespace

std::string IniSettingsStore::defaultPath() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    std::string base;
    if (xdg != nullptr && xdg[0] == '/') {
        base = xdg;
    } else {
        base = homeFolder() + "/.config";
    }
    return base + "/tovarin/settings.ini";
}

// $HOME, else the account's own home: cron jobs and service managers can
// start a program without HOME, and a settings file in whatever folder it
// was started from would be a different one each time.
std::string IniSettingsStore::homeFolder() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') return home;
    struct passwd entry {};
    struct passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] == '/') {
        return found->pw_dir;
    }
    return ".";
}

std::string IniSettingsStore::temporaryPrefix(const std::string& target) {
    return folderOf(target) + "/." + nameOf(target) + ".tovarin-save-";
}

std::string IniSettingsStore::lockPath(const std::string& target) {
    return folderOf(target) + "/." + nameOf(target) + ".tovarin-lock";
}

IniSettingsStore::IniSettingsStore(std::string path) : file(std::move(path)) {}

bool IniSettingsStore::load(std::string& error) {
    lines.clear();
    std::string all;
    std::string why;
    bool missing = false;
    if (!readAll(file, all, why, missing)) {
        if (missing) return true;
        error = file + ": " + why;
        return false;
    }
    if (all.compare(0, 3, ByteOrderMark) == 0) all.erase(0, 3);
    std::istringstream in(all);
    std::string line;
    std::string section;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::string text = trim(line);
        Line kept{line, section, "", ""};
        if (text.empty() || text[0] == ';' || text[0] == '#') {
            lines.push_back(kept);
            continue;
        }
        const std::string where = file + ":" + std::to_string(number) + ": ";
        if (text.front() == '[') {
            if (text.back() != ']' || text.size() < 3) {
                error = where + "a section header must look like [Name]";
                return false;
            }
            section = trim(text.substr(1, text.size() - 2));
            kept.section = section;
            lines.push_back(kept);
            continue;
        }
        const auto equals = text.find('=');
        if (equals == std::string::npos || trim(text.substr(0, equals)).empty()) {
            error = where + "expected key = value";
            return false;
        }
        if (section.empty()) {
            error = where + "a key outside any [section]";
            return false;
        }
        std::string value;
        if (!unquote(trim(text.substr(equals + 1)), value)) {
            error = where + "a quoted value is not closed or has a bad escape";
            return false;
        }
        kept.key = trim(text.substr(0, equals));
        kept.value = value;
        lines.push_back(kept);
    }
    return true;
}

int IniSettingsStore::readString(const char* section, const char* key, const char* defaultValue,
                                 char* out, int outSize) {
    if (out == nullptr || outSize <= 0) return 1;
    const char* value = defaultValue != nullptr ? defaultValue : "";
    auto forced = overrides.find({section, key});
    if (forced != overrides.end()) {
        value = forced->second.c_str();
    } else if (const std::string* stored = find(section, key)) {
        value = stored->c_str();
    }
    std::strncpy(out, value, static_cast<std::size_t>(outSize - 1));
    out[outSize - 1] = '\0';
    return 0;
}

const std::string* IniSettingsStore::find(const std::string& section,
                                          const std::string& key) const {
    const std::string* value = nullptr;
    for (const auto& l : lines) {
        if (!l.key.empty() && l.section == section && l.key == key) value = &l.value;
    }
    return value;
}

void IniSettingsStore::overrideValue(const std::string& section, const std::string& key,
                                     std::string value) {
    overrides[{section, key}] = std::move(value);
}

// The last line of the key takes the value, which is what every later read
// finds; earlier repeats go. A new key goes after the last line of its
// section, a new section at the end.
int IniSettingsStore::writeString(const char* section, const char* key, const char* value) {
    const std::size_t none = lines.size();
    std::size_t last = none;
    std::size_t anchor = none;  // the section's header or its last key
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const Line& l = lines[i];
        if (l.section != section) continue;
        if (l.key == key) last = i;
        if (!l.key.empty() || trim(l.text).compare(0, 1, "[") == 0) anchor = i;
    }
    const Line changed{std::string(key) + " = " + quote(value), section, key, value};
    std::vector<Line> next;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const bool repeat = lines[i].section == section && lines[i].key == key;
        if (i == last) {
            next.push_back(changed);
        } else if (!repeat) {
            next.push_back(lines[i]);
        }
        if (last == none && i == anchor) next.push_back(changed);
    }
    if (anchor == none) {
        next.push_back({"[" + std::string(section) + "]", section, "", ""});
        next.push_back(changed);
    }
    if (!save(next)) return 1;
    lines = std::move(next);
    return 0;
}

// Through a symlink the file that changes is the link's target, followed
// link by link so that a link whose target does not exist yet stays a link
// and its target is created.
std::string IniSettingsStore::target() const {
    std::string path = file;
    // As many links as the system itself follows before it calls it a loop.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        char link[PATH_MAX];
        const ssize_t n = ::readlink(path.c_str(), link, sizeof link - 1);
        if (n <= 0) return path;
        const std::string to(link, static_cast<std::size_t>(n));
        path = to.front() == '/' ? to : folderOf(path) + "/" + to;
    }
    return path;
}

bool IniSettingsStore::save(const std::vector<Line>& next) {
    std::string body;
    for (const auto& l : next) body += l.text + "\n";
    const std::string where = target();
    // A link's target is created, but not the folders it lies in: a missing
    // one may be a drive that is not mounted, and a folder made in its place
    // would hide it.
    struct stat folderState {};
    if (where != file && ::stat(folderOf(where).c_str(), &folderState) != 0) {
        failure = file + ": links to " + where + ", in a folder that does not exist (" +
                  folderOf(where) + ")";
        return false;
    }
    if (!makeParents(where)) {
        failure = file + ": cannot create its folder: " + std::strerror(errno);
        return false;
    }
    // A file the user made read-only is not to be replaced behind their back,
    // which renaming over it would do (root's saves too).
    struct stat old {};
    if (::stat(where.c_str(), &old) == 0 && (old.st_mode & 0222) == 0) {
        failure = file + ": is read-only (mode " + octal(old.st_mode) +
                  "), so the setting was not saved; make it writable to save here";
        return false;
    }
    const int lock = takeSaveLock(where);
    if (lock < 0) {
        // A save needs to write in the folder: a lock file, then the new file.
        failure = errno == EACCES || errno == EROFS
                      ? file + ": cannot save in the folder " + folderOf(where) + ": " +
                            std::strerror(errno)
                      : file + ": cannot lock it for saving: " + std::strerror(errno);
        return false;
    }
    // Under the lock no other save is under way, so every temporary is stale.
    removeStaleTemporaries(where);
    const bool saved = replace(where, body);
    // Removed while still held: a save waiting on it finds it gone and makes its own.
    ::unlink(lockPath(where).c_str());
    ::close(lock);
    return saved;
}

// One save at a time per file, across processes. The lock file is removed
// after each save, so a lock taken on a file that is no longer the one at
// its path is taken again.
int IniSettingsStore::takeSaveLock(const std::string& where) const {
    const std::string path = lockPath(where);
    for (;;) {
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        // Another user's lock file can still be locked through a read-only open;
        // when there is none, the folder's refusal is the reason to give.
        if (fd < 0 && errno == EACCES) {
            fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
            if (fd < 0 && errno == ENOENT) errno = EACCES;
        }
        if (fd < 0) return -1;
        int rc = 0;
        do {
            rc = ::flock(fd, LOCK_EX);
        } while (rc != 0 && errno == EINTR);
        struct stat held {};
        struct stat named {};
        if (rc == 0 && ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 &&
            held.st_ino == named.st_ino && held.st_dev == named.st_dev) {
            return fd;
        }
        const int error = errno;
        ::close(fd);
        if (rc != 0) {
            errno = error;
            return -1;
        }
    }
}

bool IniSettingsStore::replace(const std::string& where, const std::string& body) {
    std::string temporary = temporaryPrefix(where) + "XXXXXX";
    int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        failure = file + ": cannot write beside it: " + std::strerror(errno);
        return false;
    }
    // Held until the rename, so that a save of an older tovarin-host, which
    // takes no save lock, can tell a live temporary file from a crashed one.
    ::flock(fd, LOCK_EX);
    struct stat old {};
    const mode_t mode = ::stat(where.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644;
    bool ok = ::fchmod(fd, mode) == 0;
    for (std::size_t done = 0; ok && done < body.size();) {
        ssize_t n = ::write(fd, body.data() + done, body.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<std::size_t>(n);
    }
    ok = ok && ::fsync(fd) == 0;
    int error = errno;
    if (ok && ::rename(temporary.c_str(), where.c_str()) == 0) {
        ::close(fd);
        // The rename itself must reach the disk, or a power cut brings the old value back.
        const int folder = ::open(folderOf(where).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder >= 0) {
            ::fsync(folder);
            ::close(folder);
        }
        failure.clear();
        return true;
    }
    if (ok) error = errno;
    ::unlink(temporary.c_str());
    ::close(fd);
    failure = file + ": cannot be replaced: " + std::strerror(error);
    return false;
}

// A temporary file whose lock can be taken belongs to a save that died.
void IniSettingsStore::removeStaleTemporaries(const std::string& where) const {
    const std::string prefix = "." + nameOf(where) + ".tovarin-save-";
    const std::string folder = folderOf(where);
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string path = folder + "/" + name;
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) continue;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) ::unlink(path.c_str());
        ::close(fd);
    }
    ::closedir(dir);
}
