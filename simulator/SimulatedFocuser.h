#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The focuser's side of the wire as a state machine: it takes the bytes the
// driver sends and produces the bytes a Tovarin focuser would send back,
// including the position reports and "DONE" it sends on its own while it
// moves. Time is whatever the caller says it is (milliseconds on any
// monotonic clock), so tests can run it without waiting.
class SimulatedFocuser {
public:
    // Misbehaviour on demand, for checking that the driver survives it.
    struct Faults {
        bool silent = false;                // never answers anything
        bool noTerminator = false;          // replies and reports lack their '#'
        int dropEveryNthByte = 0;           // loses every nth byte it sends (0: none)
        std::string noiseBeforeFirstReply;  // junk sent once, just ahead of the first reply
        std::string handshakeReply = "OK";
        int hangUpAfterReports = -1;  // the line goes dead after that many reports (-1: never)
        bool neverDone = false;       // moves never end
        bool ignoreHalt = false;
        bool wrongWay = false;       // moves the opposite way to the one asked
        bool silentReports = false;  // moves, but sends no reports and no "DONE"
        bool stuck = false;          // reports a move and its end, but never moves
        int overshoot = 1;           // travels this many times the steps asked
    };
    struct Options {
        int position = 30000;
        int maximum = 60000;
        double stepsPerSecond = 2000;
        int reportIntervalMs = 100;
        bool hasSensor = true;
        double temperature = 12.5;
        Faults faults;
    };

    explicit SimulatedFocuser(Options options);

    // Bytes from the driver, arrived at `nowMs`.
    void receive(const std::string& bytes, std::int64_t nowMs);
    // Moves the focuser on to `nowMs`, queueing the reports that fall due.
    void advance(std::int64_t nowMs);
    // What the focuser has sent since the last call.
    std::string takeOutput();

    int position() const { return currentPosition; }
    bool isMoving() const { return moving; }
    bool wantsHangUp() const { return hangUpDue; }
    // Every command received whole, in order, and every run of bytes that was not one.
    const std::vector<std::string>& commands() const { return received; }
    const std::vector<std::string>& malformed() const { return rejected; }
    void setTemperature(double celsius, bool hasSensor);
    void setFaults(const Faults& faults) { options.faults = faults; }
    // Plugged in again after a hang-up: it has stopped where it was and
    // forgotten any half-received command.
    void replugged();

private:
    void handle(const std::string& command, std::int64_t nowMs);
    void startMove(int steps, std::int64_t nowMs);
    void send(const std::string& text, bool isReport = false);
    int positionAt(std::int64_t nowMs) const;
    std::string temperatureText() const;

    Options options;
    std::string pendingCommand;
    std::string output;
    std::vector<std::string> received;
    std::vector<std::string> rejected;
    int currentPosition;
    bool moving = false;
    int moveFrom = 0;
    int moveTo = 0;
    std::int64_t moveStartMs = 0;
    std::int64_t nextReportMs = 0;
    int reportsSent = 0;
    bool hangUpDue = false;
    bool noiseSent = false;
    std::uint64_t bytesSent = 0;
};
