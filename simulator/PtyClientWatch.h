#pragma once

#include <string>

// Keeps the slave side of a simulated focuser's pseudo-terminal fit for the
// next client. A client that dies without closing its port leaves the line
// marked exclusive (and, as an ordinary user, every later open then fails as
// busy), for as long as the pseudo-terminal lives; only a descriptor on the
// slave side can clear the mark, and a new one cannot be opened once the mark
// is set. So the watch holds one from the start (it never reads from it, so
// it takes no byte from a client) and counts the client's opens and closes;
// when the last has gone it clears the mark and puts the line back to raw.
//
// Linux only, where the system tells of opens and closes on a device node;
// elsewhere the mark goes with the last close and the watch does nothing.
// Not thread-safe: the simulator's own lock covers it.
class PtyClientWatch {
public:
    PtyClientWatch() = default;
    ~PtyClientWatch();
    PtyClientWatch(const PtyClientWatch&) = delete;
    PtyClientWatch& operator=(const PtyClientWatch&) = delete;

    // Starts on the slave at `device`, made raw. Where the system will not
    // tell of opens (qemu-user, a container without inotify) there is no
    // watch, and the simulator works as before without it.
    void start(const std::string& device);
    // Takes in the opens and closes since the last call; never waits.
    void check();
    void stop();

private:
    int slave = -1;
    int events = -1;
    int clients = 0;
};
