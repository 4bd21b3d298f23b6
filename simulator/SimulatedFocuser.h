#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The focuser's side of the wire as a state machine: it takes the bytes the
// driver sends and produces the bytes a Tovarin focuser would send back,
// including the position reports and "DONE" it sends on its own while it
// moves. Time is whatever the caller says it is (milliseconds on any
// monotonic clock), so tests can run it without waiting.
//
// Behind the motor, whose count it reports, sits the draw tube, which a gear
// train with play drives: after each reversal the motor turns through the
// play before the tube follows. The tube is counted so that it stands at the
// motor's count after a move inward, and `backlash` below it after one
// outward.
class SimulatedFocuser {
public:
    // What its sensor can read; a drifting reading stops at either end.
    static constexpr double ColdestReading = -55;
    static constexpr double WarmestReading = 125;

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
        // How fast the reading moves, degrees a minute of the focuser's clock,
        // from the first moment it is told.
        double temperatureDriftPerMinute = 0;
        // The gear train's play between the motor and the draw tube, in steps.
        int backlash = 0;
        Faults faults;
    };
    // How a move came to its end.
    enum class Ending { Done, Halted, CutOff };
    // Where a move left the motor and the draw tube.
    struct MoveEnd {
        int motor;
        int tube;
        Ending how;
    };

    explicit SimulatedFocuser(Options options);

    // Bytes from the driver, arrived at `nowMs`.
    void receive(const std::string& bytes, std::int64_t nowMs);
    // Moves the focuser on to `nowMs`, queueing the reports that fall due.
    void advance(std::int64_t nowMs);
    // What the focuser has sent since the last call.
    std::string takeOutput();

    // The motor's count, as the focuser reports it.
    int position() const { return currentPosition; }
    // Where the draw tube, and so focus, really is.
    int tubePosition() const { return tube; }
    // The sensor's reading at the last moment the focuser was told.
    double temperature() const;
    // The moves that have ended since the last call, in order.
    std::vector<MoveEnd> takeMoveEnds();
    bool isMoving() const { return moving; }
    bool wantsHangUp() const { return hangUpDue; }
    // Every command received whole, in order, and every run of bytes that was not one.
    const std::vector<std::string>& commands() const { return received; }
    const std::vector<std::string>& malformed() const { return rejected; }
    // The reading from now on, drifting from there as before.
    void setTemperature(double celsius, bool hasSensor);
    void setFaults(const Faults& faults) { options.faults = faults; }
    // The line has gone dead: a move under way ends where it got to, as the
    // focuser is no longer told anything.
    void unplugged();
    // Plugged in again after a hang-up: it has stopped where it was and
    // forgotten any half-received command.
    void replugged();

private:
    void tell(std::int64_t nowMs);
    void motorTo(int motor);
    void endMove(Ending how);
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
    int tube;
    std::vector<MoveEnd> ended;
    // The focuser's clock: the last moment it was told, and when the sensor
    // read options.temperature.
    bool clockStarted = false;
    std::int64_t clockMs = 0;
    std::int64_t temperatureSinceMs = 0;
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
