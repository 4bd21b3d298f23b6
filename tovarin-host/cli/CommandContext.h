#pragma once

#include <functional>
#include <memory>
#include <string>

#include "cli/CommandLine.h"
#include "cli/Output.h"
#include "services/StdHostString.h"
#include "session/FocuserOptions.h"
#include "session/FocuserSession.h"
#include "session/MoveRun.h"

class BacklashPlan;
class HostString;

// What every command works with: the options every command takes, the
// output, the command line (for help), and the session with the focuser once
// a command starts one, with the steps that several commands share. The
// context owns the session; the caller owns the output and the line.
class CommandContext {
public:
    CommandContext(GlobalOptions options, Output& out, const CommandLine& line);
    ~CommandContext();
    CommandContext(const CommandContext&) = delete;
    CommandContext& operator=(const CommandContext&) = delete;

    GlobalOptions& options() { return global; }
    Output& out() { return output; }
    const CommandLine& line() const { return commandLine; }
    // Valid after startSession() succeeded, until endSession().
    FocuserSession& session() { return *focuser; }

    // The settings file this run reads: --settings, or the default.
    std::string settingsPath() const;
    // The port the driver would open, read from the settings file without
    // loading the plug-in (its default when none is stored); `error` says
    // why the file could not be read, and the default is given then.
    std::string storedPortName(std::string& error) const;

    // Loads the plug-in and makes the driver; false after reporting why.
    bool startSession();
    // After startSession(): another instance of the plug-in, for focuser
    // `device` of the same settings file, with `port` for this run ("" for
    // its stored one); null after reporting why.
    std::unique_ptr<FocuserSession> startAnother(unsigned device, const std::string& port);
    void endSession();
    // 0, or the exit status of the failure, already reported. `inUse` is
    // what to do when another program holds the port ("" for the usual).
    ExitStatus openLink(const std::string& inUse = "");
    // Why the link would not open on the port, for a person ("" when the
    // code's own words say it), with what to do and the exit status: 2 when
    // the port is no serial device at all.
    std::string linkTrouble(int code, std::string& next, ExitStatus& status,
                            const std::string& inUse = "") const;
    // Reads and shows the position, limits and temperature: 0, or the exit
    // status of the failure, already reported.
    ExitStatus showPositionAndTemperature(int& position, int& maximum);
    void showTemperature(double celsius);

    // The options stored for this focuser (its backlash, say), each that
    // makes no sense in the file said as a warning. After startSession().
    FocuserOptions storedOptions();

    // Reads the position twice, MotionWatch::StandingSeconds apart, as
    // status does (the driver's word covers only moves of its own link):
    // success with `position` where the focuser stands; a focuser seen
    // moving, or a read that failed, is reported and its exit status given.
    // `read` is told of the first read, before the wait (a command refuses
    // what it can from there at once): a status it gives ends it so.
    ExitStatus standingAt(int& position, const std::function<ExitStatus(int)>& read = {});
    // Moves from `from`, where the focuser was just read to be, to
    // `position`, in legs no longer than the driver takes, as MoveRun runs
    // it, showing its progress towards `target` (where a forced move beyond
    // a limit ends): a stop, and every ending that calls for one, halts the
    // focuser at once, and what the halt did is said before the answer. With
    // a `backlash`, a move against its final direction goes past `target`
    // first and comes back (see BacklashPlan), and says so.
    MoveEnding move(int from, int position, int target, int backlash = 0);
    // 0 when the move arrived at `expected`; otherwise reports how it ended,
    // closes the link and gives the exit status.
    ExitStatus judge(const MoveEnding& ending, int expected);
    // Halts the focuser, whatever it is doing, and watches it stand.
    MoveEnding haltAndWatch();
    // How long a halted focuser may take to stand before the halt counts as ignored.
    static constexpr double HaltWatchSeconds = 1.0;

    // Every next step this run gives is `advice` instead (for a focuser that
    // is simulated, what helps with a real one does not).
    void adviseInstead(std::string advice) { simulatorAdvice = std::move(advice); }

    // Closes the link, if any, and finishes the output with `status`.
    ExitStatus closeAndFinish(ExitStatus status);
    // Closes the link, if any, and reports a failure with the driver's code
    // and what to do about it ("" for the code's own advice).
    ExitStatus failed(int code, const std::string& what, const std::string& next = "");

    // What one of the driver's text getters gives.
    template <typename Getter>
    static std::string text(Getter get) {
        StdHostString s;
        get(s);
        return s.str();
    }
    // `value` through a printf pattern.
    static std::string formatted(const char* pattern, double value);

    // The longest port name the driver reads.
    static const std::size_t LongestPortName;
    // What to do about a focuser that may still be moving after a halt.
    static constexpr char HaltAgainAdvice[] =
        "If it still moves, 'tovarin-host halt' sends the halt again; should it move on even so, "
        "switch the focuser off.";
    // What to do when the settings file cannot be written.
    static constexpr char UnwritableSettingsAdvice[] =
        "Name a settings file you may write with --settings, or mend the file or its folder.";
    // What to do when the system refuses to open a serial port.
    static constexpr char PermissionAdvice[] =
        "Serial ports belong to the dialout group: add yourself with 'sudo usermod -aG dialout "
        "$USER', then log in again.";

private:
    FocuserSession::Setup setupFor(unsigned device, const std::string& port);
    // Every halt the command line sends goes through it.
    int sendHalt();
    MoveRun::Settings runSettings() const;
    MoveRun::Hooks runHooks(std::function<void(MoveRun::Stage, const MoveEnding&)> progress);
    // Says how a move with a backlash approaches its target: the stop past
    // it, and an approach a limit cut short.
    void tellApproach(const BacklashPlan& plan, int from, int target, int backlash);
    // Says what the halt of `ending` did.
    void tellHalt(const MoveEnding& ending);
    // What to do about the program seen holding `port` open ("" for none
    // seen): halting through it when it is 'tovarin-host serve'.
    static std::string holderAdvice(const std::string& port);
    // What a person does when a session could not be made for `trouble`.
    std::string startAdvice(FocuserSession::Trouble trouble) const;
    // `usual`, or the advice given instead of any next step.
    std::string nextStep(const std::string& usual) const;
    // What a person does after a move that ended so.
    static std::string nextStepAfter(MoveEnding::Cause cause);

    GlobalOptions global;
    Output& output;
    const CommandLine& commandLine;
    std::unique_ptr<FocuserSession> focuser;
    std::string simulatorAdvice;
};
