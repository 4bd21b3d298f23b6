#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "services/SettingsFile.h"

namespace {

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
    if (st.st_size > SettingsFile::MaxFileBytes) {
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
        if (text.size() > static_cast<std::size_t>(SettingsFile::MaxFileBytes)) {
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

// $HOME, else the account's own home: cron jobs and service managers can
// start a program without HOME, and a settings file in whatever folder it
// was started from would be a different one each time.
std::string homeFolder() {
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

// Through a symlink the file that changes is the link's target, followed
// link by link so that a link whose target does not exist yet stays a link
// and its target is created.
std::string targetOf(const std::string& file) {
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

// One save at a time per file, across processes. The lock file is removed
// after each save, so a lock taken on a file that is no longer the one at
// its path is taken again.
int takeSaveLock(const std::string& where) {
    const std::string path = SettingsFile::lockPath(where);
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

// A temporary file whose lock can be taken belongs to a save that died.
void removeStaleTemporaries(const std::string& where) {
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

bool replaceFile(const std::string& file, const std::string& where, const std::string& body,
                 std::string& failure) {
    std::string temporary = SettingsFile::temporaryPrefix(where) + "XXXXXX";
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

}  // namespace

std::string SettingsFile::defaultPath() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    std::string base;
    if (xdg != nullptr && xdg[0] == '/') {
        base = xdg;
    } else {
        base = homeFolder() + "/.config";
    }
    return base + "/tovarin/settings.ini";
}

std::string SettingsFile::temporaryPrefix(const std::string& target) {
    return folderOf(target) + "/." + nameOf(target) + ".tovarin-save-";
}

std::string SettingsFile::lockPath(const std::string& target) {
    return folderOf(target) + "/." + nameOf(target) + ".tovarin-lock";
}

bool SettingsFile::read(const std::string& path, std::string& text, std::string& why,
                        bool& missing) {
    return readAll(path, text, why, missing);
}

bool SettingsFile::update(const std::string& file, const Edit& edit, std::string& failure) {
    const std::string where = targetOf(file);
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
    if (S_ISDIR(old.st_mode)) {
        failure = file + ": cannot be replaced: " + std::strerror(EISDIR);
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
    // The file as it is now, whatever was saved or edited since it was loaded.
    std::string current;
    std::string why;
    bool missing = false;
    bool saved = readAll(where, current, why, missing) || missing;
    if (!saved) failure = file + ": " + why + " (so the setting was not saved)";
    if (missing) current.clear();
    std::string body;
    saved =
        saved && edit(current, missing, body, failure) && replaceFile(file, where, body, failure);
    // Removed while still held: a save waiting on it finds it gone and makes its own.
    ::unlink(SettingsFile::lockPath(where).c_str());
    ::close(lock);
    return saved;
}
