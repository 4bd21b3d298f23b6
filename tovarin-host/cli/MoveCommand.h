#pragma once

#include <string>

#include "cli/Command.h"

// move (STEPS from where the focuser is) and goto (a POSITION): refused
// outside the focuser's limits unless forced, followed to the end, judged
// and reported.
class MoveCommand : public Command {
public:
    enum class Kind { Relative, Absolute };
    explicit MoveCommand(Kind kind) : kind(kind) {}

    void addOptions(CLI::App& command) override;
    std::string examples() const override {
        return kind == Kind::Relative
                   ? "tovarin-host move 500\ntovarin-host move -- -500\n"
                   : "tovarin-host goto 25000\ntovarin-host goto --force 60000\n";
    }
    ExitStatus run(CommandContext& context) override;

private:
    Kind kind;
    int value = 0;
    bool force = false;
};
