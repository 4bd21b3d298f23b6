/*
 * Turns command-line options into the settings of a simulated focuser and explains them
 * afterwards. addTo binds the options to this object's own fields, partly through callbacks that
 * refer back to it, so the object has to stay where it is until parsing ends. Values are
 * range-checked one by one while they are parsed; refusal then checks them against one another,
 * and focuser builds the final settings from the same fields. The fault names kept along the way
 * let failureAdvice say which misbehaviour was asked for.
 */
#include "cli/SimulatorOptions.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstdlib>

#include "cli/CommandLine.h"

#include "simulator/FaultCatalogue.h"

namespace {

std::string faultNames() {
    std::string names;
    for (const auto* f = FaultCatalogue::begin(); f != FaultCatalogue::end(); ++f) {
        names += std::string(names.empty() ? "" : ", ") + f->name;
    }
    return names;
}

std::string faultHelp() {
    std::string text = "misbehave, once for each fault wanted:";
    for (const auto* f = FaultCatalogue::begin(); f != FaultCatalogue::end(); ++f) {
        text += std::string("\n  ") + f->name + ": " + f->help;
    }
    return text;
}

// std::to_string would write 1000 as 1000.000000; this gives 1000, and 0.01 stays 0.01. Ten digits
// with sign, point and exponent fit in the 32 bytes.
std::string formatted(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.10g", value);
    return text;
}

}  // namespace

void SimulatorOptions::addTo(CLI::App& command) {
    SimulatedFocuser::Options& f = simulated;
    const std::string fits = "from 1 to " + std::to_string(LargestMaximum) +
                             " (a larger position does not fit in a 9-character reply)";
    // The upper bound here is the largest maximum there can be, not the one in force, since
    // --maximum may come later on the command line; refusal compares the two. positionGiven tells
    // a chosen position from the default one.
    command
        .add_option("--position", f.position,
                    "starting position, 0 to the maximum (default: the middle, " +
                        std::to_string(f.maximum / 2) + " for the default maximum)")
        ->transform(CommandLine::wholeNumber(0, LargestMaximum))
        ->each([this](const std::string&) { positionGiven = true; });
    command.add_option("--maximum", f.maximum, "maximum position")
        ->capture_default_str()
        ->transform(CommandLine::wholeNumber(1, LargestMaximum, fits));
    command.add_option("--speed", f.stepsPerSecond, "steps per second")
        ->capture_default_str()
        ->transform(CommandLine::number(SlowestSpeed, FastestSpeed));
    command
        .add_option("--report-ms", f.reportIntervalMs, "time between position reports while moving")
        ->capture_default_str()
        ->transform(CommandLine::wholeNumber(1, LongestReportMs));
    // Copied into the validator of --temperature, which runs after this method has returned.
    const CLI::Validator celsius = CommandLine::number(ColdestReading, WarmestReading);
    command
        .add_option_function<std::string>(
            "--temperature",
            [&f](const std::string& v) {
                // The transform below runs first, so a text that reaches stod has passed the range
                // check. With "none" the stored temperature stays as it was and only the sensor
                // goes away.
                f.hasSensor = v != "none";
                if (f.hasSensor) f.temperature = std::stod(v);
            },
            "sensor reading in degrees Celsius, " + formatted(ColdestReading) + " to " +
                formatted(WarmestReading) + ", or 'none' for no sensor (default 12.5)")
        ->type_name("C|none")
        ->transform(CLI::Validator(
            [celsius](std::string& v) -> std::string { return v == "none" ? "" : celsius(v); }, "",
            "temperature"));
    command
        .add_option("--temperature-drift", f.temperatureDriftPerMinute,
                    "the sensor reading's change in degrees Celsius a minute, " +
                        formatted(-SteepestDrift) + " to " + formatted(SteepestDrift) +
                        ", from the start; it stops at the sensor's range (default 0)")
        ->type_name("DEGREES_PER_MINUTE")
        ->transform(CommandLine::number(-SteepestDrift, SteepestDrift))
        ->each([this](const std::string&) { driftGiven = true; });
    command
        .add_option("--backlash", f.backlash,
                    "play in the gears, in steps: after each reversal the draw tube "
                    "lags the motor by up to STEPS; the focuser reports the motor's count, "
                    "and simulate prints both where each move ends (default 0)")
        ->type_name("STEPS")
        ->transform(CommandLine::wholeNumber(0, LargestMaximum));
    command.add_flag("--paced", paced, "send and take bytes at the real 9600-baud byte time");
    command
        .add_option_function<std::vector<std::string>>(
            "--fault",
            [this, &f](const std::vector<std::string>& names) {
                // The check below turns unknown names away before this runs, so find has an entry
                // for each one here. The names are kept as well as applied, because failureAdvice
                // needs them in the order given.
                for (const auto& n : names) FaultCatalogue::find(n)->apply(f.faults);
                faults.insert(faults.end(), names.begin(), names.end());
            },
            faultHelp())
        ->type_name("NAME")
        ->check([](const std::string& v) -> std::string {
            return FaultCatalogue::find(v) != nullptr
                       ? ""
                       : "no fault '" + v + "' (" + faultNames() + ")";
        });
}

// Gives the first mismatch found. With --maximum 5000 --position 6000 that is "--position 6000 is
// beyond --maximum 5000". Without --position nothing is compared, as focuser then picks a start
// inside the travel.
std::string SimulatorOptions::refusal() const {
    // Where the simulated focuser starts must lie within its travel.
    if (positionGiven && simulated.position > simulated.maximum) {
        return "--position " + std::to_string(simulated.position) + " is beyond --maximum " +
               std::to_string(simulated.maximum);
    }
    // Play as large as the whole travel is still accepted; one step more is refused.
    if (simulated.backlash > simulated.maximum) {
        return "--backlash " + std::to_string(simulated.backlash) + " is more than the travel, " +
               "--maximum " + std::to_string(simulated.maximum);
    }
    // A drift of 0 asks nothing of a sensor, so it goes together with --temperature none.
    if (driftGiven && !simulated.hasSensor && simulated.temperatureDriftPerMinute != 0) {
        return "--temperature-drift needs a sensor to drift; leave out --temperature none";
    }
    return "";
}

std::string SimulatorOptions::failureAdvice() const {
    if (faults.empty()) {
        return "The simulated focuser ran as its options ask; 'tovarin-host demo' without them "
               "shows a session that goes well, and --trace what crossed the wire.";
    }
    std::string asked;
    std::string what;
    for (std::size_t i = 0; i < faults.size(); ++i) {
        // Three faults a, b and c read "--fault a, --fault b and --fault c"; two are joined by
        // "and" alone.
        const char* joint = i == 0 ? "" : i + 1 == faults.size() ? " and " : ", ";
        asked += joint + ("--fault " + faults[i]);
        what += (i == 0 ? "" : "; ") + std::string(FaultCatalogue::find(faults[i])->help);
    }
    return "The simulated focuser did what " + asked + (faults.size() == 1 ? " asks" : " ask") +
           " (" + what + "); 'tovarin-host demo' without --fault shows a session that goes well.";
}

PtyFocuser::Options SimulatorOptions::focuser(const std::string& linkPath) const {
    PtyFocuser::Options o;
    // Works on a copy, so the parsed options stay as given. With --maximum 5000 alone the start is
    // 2500; with --maximum 1 it is 0, since the halving drops the fraction.
    o.focuser = simulated;
    // Without --position the focuser starts in the middle of whatever travel it was given.
    if (!positionGiven) o.focuser.position = simulated.maximum / 2;
    o.linkPath = linkPath;
    // One flag slows both directions; without it the byte times keep the defaults of
    // PtyFocuser::Options.
    if (paced) o.sendByteMicros = o.receiveByteMicros = PtyFocuser::WireByteMicros;
    return o;
}
