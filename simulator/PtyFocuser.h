#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "simulator/PtyClientWatch.h"
#include "simulator/SimulatedFocuser.h"

// A simulated focuser behind a pseudo-terminal: open devicePath() as you
// would a real focuser's serial port. A thread of its own reads the line
// continuously (the driver clears the line before every command, so bytes
// left unread would be lost) and writes the focuser's answers.
//
// A driver may open the port exclusively and close and reopen it at will;
// one that dies holding it leaves it usable for the next (see PtyClientWatch).
class PtyFocuser {
public:
    // The time one byte takes on a 9600-baud 8N1 line: 10 bits.
    static constexpr int WireByteMicros = 1042;

    struct Options {
        SimulatedFocuser::Options focuser;
        // Time each byte it sends, and each byte it takes in, spends on the
        // wire (WireByteMicros for a real line); 0 for none.
        int sendByteMicros = 0;
        int receiveByteMicros = 0;
        // A symlink made to the device path, removed again on stop ("" for
        // none). Whatever is already there is left alone, unless it is a link
        // to a pseudo-terminal that nobody serves any more.
        std::string linkPath;
    };

    // What the focuser did on its own since it was last asked.
    struct News {
        std::vector<SimulatedFocuser::MoveEnd> moveEnds;
        // The line went dead (the hang-up fault): told once for each time.
        bool hungUp = false;
    };

    explicit PtyFocuser(Options options);
    ~PtyFocuser();
    PtyFocuser(const PtyFocuser&) = delete;
    PtyFocuser& operator=(const PtyFocuser&) = delete;

    // Opens the pseudo-terminal and starts answering; false with `error` set
    // when the system will not give one or the link path is taken (what
    // happened, and for a refused link what to do, on a line of its own).
    bool start(std::string& error);
    void stop();
    // Closes the line as an unplugged cable would, then offers a new one at a
    // new device path (and the same link path).
    bool replug(std::string& error);

    std::string devicePath() const;
    std::vector<std::string> commands() const;
    // When the focuser had taken in each of commands() whole: its last byte's
    // time on the wire passed (at once without pacing), on the steady clock.
    std::vector<std::chrono::steady_clock::time_point> commandTimes() const;
    // When the focuser had taken in the first `command` after its first
    // `skip` commands; nothing while it has not.
    std::optional<std::chrono::steady_clock::time_point> heard(const std::string& command,
                                                               std::size_t skip) const;
    std::vector<std::string> malformed() const;
    int position() const;
    int tubePosition() const;
    bool isMoving() const;
    // Waits until a move ends or the line goes dead, or `most` has passed,
    // and gives what there is to tell. Moves nobody asks about are kept only
    // while they are the latest few hundred.
    News waitForNews(std::chrono::milliseconds most);
    void setTemperature(double celsius, bool hasSensor);
    void setFaults(const SimulatedFocuser::Faults& faults);
    // Time each byte sent spends on the wire from now on (0 for none).
    void setSendByteMicros(int micros);

private:
    bool openLine(std::string& error);
    bool claimLink(std::string& error);
    void closeLine();
    void run();
    void pump(std::int64_t nowMicros);
    void collectNews();
    std::int64_t nextWakeMicros(std::int64_t nowMicros) const;

    Options options;
    SimulatedFocuser focuser;
    mutable std::mutex lock;
    int master = -1;
    std::string path;
    PtyClientWatch clients;
    // The device the link was last made to lead to ("" while it is not ours).
    std::string linkedTo;
    std::thread worker;
    std::atomic<bool> running{false};
    std::atomic<bool> hungUp{false};
    bool hangUpUntold = false;
    std::deque<SimulatedFocuser::MoveEnd> moveEnds;
    std::condition_variable news;
    // Bytes on their way in and out, with the time each reaches the other end.
    std::string inbound;
    std::int64_t inboundDueMicros = 0;
    std::vector<std::chrono::steady_clock::time_point> heardAt;
    std::string outbound;
    std::int64_t nextOutMicros = 0;
};
