#include "cli/SimulatorOptions.h"

#include <CLI/CLI.hpp>

#include <cstdlib>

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

}  // namespace

void SimulatorOptions::addTo(CLI::App& command) {
    SimulatedFocuser::Options& f = simulated;
    command.add_option("--position", f.position, "starting position")
        ->capture_default_str()
        ->check(CLI::NonNegativeNumber);
    command.add_option("--maximum", f.maximum, "maximum position")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    command.add_option("--speed", f.stepsPerSecond, "steps per second")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    command
        .add_option("--report-ms", f.reportIntervalMs, "time between position reports while moving")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    command
        .add_option_function<std::string>(
            "--temperature",
            [&f](const std::string& v) {
                f.hasSensor = v != "none";
                if (f.hasSensor) f.temperature = std::stod(v);
            },
            "sensor reading in degrees Celsius, or 'none' for no sensor (default 12.5)")
        ->type_name("C|none")
        ->check([](const std::string& v) -> std::string {
            if (v == "none") return "";
            char* end = nullptr;
            std::strtod(v.c_str(), &end);
            return v.empty() || *end != '\0' ? "not a temperature: " + v : "";
        });
    command.add_flag("--paced", paced, "send and take bytes at the real 9600-baud byte time");
    command
        .add_option_function<std::vector<std::string>>(
            "--fault",
            [&f](const std::vector<std::string>& names) {
                for (const auto& n : names) FaultCatalogue::find(n)->apply(f.faults);
            },
            faultHelp())
        ->type_name("NAME")
        ->check([](const std::string& v) -> std::string {
            return FaultCatalogue::find(v) != nullptr
                       ? ""
                       : "no fault '" + v + "' (" + faultNames() + ")";
        });
}

std::string SimulatorOptions::refusal() const {
    // Where the simulated focuser starts must lie within its travel.
    if (simulated.position > simulated.maximum) return "--position must not be beyond --maximum";
    return "";
}

PtyFocuser::Options SimulatorOptions::focuser(const std::string& linkPath) const {
    PtyFocuser::Options o;
    o.focuser = simulated;
    o.linkPath = linkPath;
    if (paced) o.sendByteMicros = o.receiveByteMicros = PtyFocuser::WireByteMicros;
    return o;
}
