#pragma once

#include <string>

#include "cli/Command.h"

// check: a conformance run of the whole setup, real or simulated, a table of
// rows for people and the same rows for programs.
class CheckCommand : public Command {
public:
    void addOptions(CLI::App& command) override;
    std::string examples() const override {
        return "tovarin-host check\ntovarin-host --port /tmp/focuser check --quick\n";
    }
    ExitStatus run(CommandContext& context) override;

    // One row of the table for a terminal `width` columns wide: the figure
    // wrapped by words in its own column, or below the row when too narrow.
    static std::string rowText(const std::string& name, const std::string& result,
                               const std::string& figure, int width);

    // A row's figure as a person reads it: a code in its plain words, the
    // codes table's meaning being for --json.
    static std::string forPeople(const std::string& figure);

private:
    static constexpr int NameColumns = 36;
    static constexpr int ResultColumns = 7;
    static constexpr int ShortestFigure = 20;

    bool quick = false;
    int tolerance = 0;
};
