/*
 * Serves a simulated focuser on a pseudo-terminal, so that a client can talk to it as if to a
 * serial port. A worker thread sleeps until a byte is due, reads what the client sent into
 * `inbound`, hands it to the focuser at the pace of the wire, and writes the answers from
 * `outbound`. Callers' queries and settings share one mutex with that thread, which lets go of it
 * while it sleeps. Ended moves and a hang-up are gathered for waitForNews. After a hang-up the
 * thread keeps running without a line until replug opens a new one.
 */
#include "simulator/PtyFocuser.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

// Steady time, so that pump can turn these counts back into the time points commandTimes and heard
// give out.
std::int64_t nowMicros() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

// The longest sleep between passes, so the focuser's clock is advanced even when no byte is
// waiting.
constexpr std::int64_t IdleWakeMicros = 2000;
// Beyond this many unread move ends the oldest are dropped, so a caller that never waits for news
// costs no growing memory.
constexpr std::size_t KeptMoveEnds = 256;

// Where a symlink leads, as written in it ("" when it is no link).
std::string linkTarget(const std::string& link) {
    char target[4096];
    // readlink adds no terminator, so the string is built from the returned length.
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

// Keeps the final slash: "/dev/pts/3" gives "/dev/pts/". Without a slash, rfind's npos plus 1
// wraps to 0 and the result is empty.
std::string folderOf(const std::string& path) { return path.substr(0, path.rfind('/') + 1); }

}  // namespace

// The focuser is built from the member `options`, since `opts` has been moved from by then;
// `options` must therefore be declared before `focuser`.
PtyFocuser::PtyFocuser(Options opts) : options(std::move(opts)), focuser(options.focuser) {}

PtyFocuser::~PtyFocuser() { stop(); }

bool PtyFocuser::start(std::string& error) {
    // Still true after a simulated hang-up, so a second start does not reopen the line; replug
    // does.
    if (running) return true;
    if (!openLine(error)) return false;
    // Set before the thread exists, because run() leaves as soon as it finds this false.
    running = true;
    worker = std::thread([this] { run(); });
    return true;
}

void PtyFocuser::stop() {
    running = false;
    // Joined before the lock is taken: the thread needs the lock to finish its pass, so joining
    // while holding it would deadlock.
    if (worker.joinable()) worker.join();
    std::lock_guard<std::mutex> guard(lock);
    closeLine();
    // Only while it is still the link this focuser made.
    if (!linkedTo.empty() && linkTarget(options.linkPath) == linkedTo) {
        ::unlink(options.linkPath.c_str());
    }
    linkedTo.clear();
}

// Works while the thread runs. Bytes under way in both directions are dropped, as is a hang-up not
// yet told, and the device path may differ afterwards.
bool PtyFocuser::replug(std::string& error) {
    std::lock_guard<std::mutex> guard(lock);
    closeLine();
    inbound.clear();
    outbound.clear();
    focuser.replugged();
    collectNews();
    hungUp = false;
    hangUpUntold = false;
    return openLine(error);
}

std::string PtyFocuser::devicePath() const {
    std::lock_guard<std::mutex> guard(lock);
    return path;
}

std::vector<std::string> PtyFocuser::commands() const {
    std::lock_guard<std::mutex> guard(lock);
    return focuser.commands();
}

// Entry i belongs to entry i of commands().
std::vector<std::chrono::steady_clock::time_point> PtyFocuser::commandTimes() const {
    std::lock_guard<std::mutex> guard(lock);
    return heardAt;
}

// `skip` counts commands of every kind from the start, not matches: with 2 the search begins at
// the third command heard.
std::optional<std::chrono::steady_clock::time_point> PtyFocuser::heard(const std::string& command,
                                                                       std::size_t skip) const {
    std::lock_guard<std::mutex> guard(lock);
    const auto all = focuser.commands();
    for (std::size_t i = skip; i < all.size() && i < heardAt.size(); ++i) {
        if (all[i] == command) return heardAt[i];
    }
    return std::nullopt;
}

std::vector<std::string> PtyFocuser::malformed() const {
    std::lock_guard<std::mutex> guard(lock);
    return focuser.malformed();
}

int PtyFocuser::position() const {
    std::lock_guard<std::mutex> guard(lock);
    return focuser.position();
}

int PtyFocuser::tubePosition() const {
    std::lock_guard<std::mutex> guard(lock);
    return focuser.tubePosition();
}

// Returns at once when news is already pending, and empty news when `most` runs out. What is
// returned is also cleared, so each item reaches one caller only.
PtyFocuser::News PtyFocuser::waitForNews(std::chrono::milliseconds most) {
    std::unique_lock<std::mutex> guard(lock);
    news.wait_for(guard, most, [this] { return !moveEnds.empty() || hangUpUntold; });
    News told;
    told.moveEnds.assign(moveEnds.begin(), moveEnds.end());
    moveEnds.clear();
    told.hungUp = hangUpUntold;
    hangUpUntold = false;
    return told;
}

bool PtyFocuser::isMoving() const {
    std::lock_guard<std::mutex> guard(lock);
    return focuser.isMoving();
}

void PtyFocuser::setTemperature(double celsius, bool hasSensor) {
    std::lock_guard<std::mutex> guard(lock);
    focuser.setTemperature(celsius, hasSensor);
}

void PtyFocuser::setFaults(const SimulatedFocuser::Faults& faults) {
    std::lock_guard<std::mutex> guard(lock);
    focuser.setFaults(faults);
}

void PtyFocuser::setSendByteMicros(int micros) {
    std::lock_guard<std::mutex> guard(lock);
    options.sendByteMicros = micros;
    nextOutMicros = 0;  // the new pacing holds from the next byte on
}

bool PtyFocuser::openLine(std::string& error) {
    // Non-blocking, because the thread reads and writes while holding the lock; a blocking call
    // would stall every other method.
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        // The message is made before closeLine, whose own system calls may change errno.
        error = std::string("cannot create a pseudo-terminal: ") + std::strerror(errno);
        closeLine();
        return false;
    }
    char name[128];
    if (::ptsname_r(master, name, sizeof name) != 0) {
        error = std::string("cannot name the pseudo-terminal: ") + std::strerror(errno);
        closeLine();
        return false;
    }
    path = name;
    // Raw from the start, so nothing sent before the driver configures the
    // line is echoed back or translated.
    termios tio{};
    if (::tcgetattr(master, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::tcsetattr(master, TCSANOW, &tio);
    }
    // Needs `path`, so it follows the naming. closeLine stops the watch again if the link then
    // fails.
    clients.start(path);
    if (!options.linkPath.empty() && !claimLink(error)) {
        closeLine();
        return false;
    }
    return true;
}

// Makes the link, replacing only a link of this focuser's own or one to a
// pseudo-terminal that has gone (a simulator that was killed): never a
// user's file, nor the link of a simulator still running.
bool PtyFocuser::claimLink(std::string& error) {
    static constexpr char LinkElsewhere[] =
        "Name a PATH for --link in a folder that exists and is yours to write, say "
        "/tmp/focuser.";
    const std::string& link = options.linkPath;
    const std::string cannot = "cannot make the link " + link + ": ";
    struct stat st {};
    // lstat looks at the link itself; stat would report a dangling link as missing, and symlink
    // would then fail because the name is taken.
    if (::lstat(link.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) {
            error = cannot +
                    "something other than a link is there\nName another PATH for "
                    "--link, or move what is there away.";
            return false;
        }
        const std::string target = linkTarget(link);
        struct stat device {};
        // With a new path of /dev/pts/7, a link to /dev/pts/5 counts as gone only if that device
        // does not exist; another stat error, such as a refused permission, does not count.
        const bool gone = folderOf(target) == folderOf(path) &&
                          ::stat(target.c_str(), &device) != 0 && errno == ENOENT;
        // `linkedTo` is this focuser's link from before a replug; `path` matches a leftover link
        // whose device name the system has given out again.
        if (target != linkedTo && target != path && !gone) {
            error = cannot + "it leads to " + target +
                    (folderOf(target) == folderOf(path)
                         ? ", a pseudo-terminal still in use (another simulator?)\nStop the "
                           "simulator that serves it, or name another PATH for --link."
                         : ", not to a simulated focuser\nName another PATH for --link, or "
                           "remove that link if nothing needs it.");
            return false;
        }
        ::unlink(link.c_str());
    } else if (errno != ENOENT) {
        error = cannot + std::strerror(errno) + "\n" + LinkElsewhere;
        return false;
    }
    // symlink fails rather than overwrite, so anything that appeared under this name since the
    // check is kept.
    if (::symlink(path.c_str(), link.c_str()) != 0) {
        error = cannot + std::strerror(errno) + "\n" + LinkElsewhere;
        return false;
    }
    linkedTo = path;
    return true;
}

// Can be called repeatedly. The -1 tells run() there is no line; `path` and `linkedTo` stay for
// devicePath and for tidying the link.
void PtyFocuser::closeLine() {
    clients.stop();
    if (master >= 0) ::close(master);
    master = -1;
}

void PtyFocuser::run() {
    while (running) {
        int fd;
        std::int64_t wake;
        {
            std::lock_guard<std::mutex> guard(lock);
            fd = master;
            wake = nextWakeMicros(nowMicros());
        }
        // At most 2000 microseconds, thus 2,000,000 ns, which fits in the nanoseconds field with
        // zero seconds.
        timespec timeout{0, static_cast<long>(wake) * 1000};
        pollfd p{fd, POLLIN, 0};
        int ready = fd >= 0 ? ::ppoll(&p, 1, &timeout, nullptr) : 0;
        // ppoll returns at once on a hang-up, so without this sleep the loop would spin.
        if (fd < 0 || (ready > 0 && !(p.revents & POLLIN))) {
            // No one holds the other end open: nothing to hear for now.
            ::nanosleep(&timeout, nullptr);
        }
        std::lock_guard<std::mutex> guard(lock);
        // The line may have been closed or replaced during the sleep, so `master` is used from
        // here on, not `fd`. If the new line has no data, the non-blocking read just fails.
        if (master < 0) continue;
        clients.check();
        if (ready > 0 && (p.revents & POLLIN)) {
            char buffer[256];
            ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n > 0) {
                // Only the first waiting byte starts the clock; later ones queue behind it at the
                // byte time.
                if (inbound.empty()) inboundDueMicros = nowMicros();
                inbound.append(buffer, static_cast<std::size_t>(n));
            }
        }
        pump(nowMicros());
    }
}

// How long the thread may sleep before a byte falls due (a report is never
// more than a couple of milliseconds late).
std::int64_t PtyFocuser::nextWakeMicros(std::int64_t now) const {
    // With `now` 10000, an answer due at 10400 and an incoming byte due at 10940, the result is
    // 400. Anything overdue gives 0, so ppoll does not wait.
    std::int64_t wake = IdleWakeMicros;
    if (!outbound.empty()) wake = std::min(wake, nextOutMicros - now);
    if (!inbound.empty()) wake = std::min(wake, inboundDueMicros + options.receiveByteMicros - now);
    return std::max<std::int64_t>(wake, 0);
}

// Hands the focuser the bytes whose wire time has passed and sends its
// answers, one byte per byte time when paced.
void PtyFocuser::pump(std::int64_t now) {
    const int in = options.receiveByteMicros;
    std::size_t arrived = in == 0 ? inbound.size() : 0;
    // With a byte time of 1000, a clock at 5000 and three bytes waiting, a pass at 7300 delivers
    // two and leaves the clock at 7000; the third is due at 8000.
    while (in > 0 && arrived < inbound.size() && inboundDueMicros + in <= now) {
        inboundDueMicros += in;
        ++arrived;
    }
    if (arrived > 0) {
        focuser.receive(inbound.substr(0, arrived), now / 1000);
        inbound.erase(0, arrived);
        // The last byte's own time, not this thread's: the focuser had it then.
        const std::int64_t at = in == 0 ? now : inboundDueMicros;
        const std::chrono::steady_clock::time_point when{std::chrono::microseconds(at)};
        // Only newly completed commands get this time; earlier entries keep theirs.
        heardAt.resize(focuser.commands().size(), when);
    }
    focuser.advance(now / 1000);

    const int out = options.sendByteMicros;
    // An idle line's first byte leaves one byte time from now, never sooner than the previous
    // byte's spacing allows. This is set before new output is added, while `outbound` still shows
    // the line was idle.
    if (outbound.empty()) nextOutMicros = std::max(nextOutMicros, now + out);
    outbound += focuser.takeOutput();
    // `hungUp` makes this happen once until replug. Output still queued is not sent.
    if (focuser.wantsHangUp() && !hungUp) {
        hungUp = true;
        hangUpUntold = true;
        focuser.unplugged();
        collectNews();
        closeLine();
        return;
    }
    collectNews();
    while (!outbound.empty() && nextOutMicros <= now) {
        std::size_t count = out > 0 ? 1 : outbound.size();
        ssize_t n = ::write(master, outbound.data(), count);
        if (n <= 0) break;  // the line is full or nobody is listening: try again later
        outbound.erase(0, static_cast<std::size_t>(n));
        // Steps from the due time, not from `now`, so a late pass catches up and the average pace
        // holds.
        nextOutMicros += out;
    }
}

// Call with the lock held; waitForNews reads the same state.
void PtyFocuser::collectNews() {
    const std::vector<SimulatedFocuser::MoveEnd> ended = focuser.takeMoveEnds();
    moveEnds.insert(moveEnds.end(), ended.begin(), ended.end());
    while (moveEnds.size() > KeptMoveEnds) moveEnds.pop_front();
    if (!ended.empty() || hangUpUntold) news.notify_all();
}
