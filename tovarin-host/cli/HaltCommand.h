#pragma once

#include <string>

#include "cli/Command.h"

// halt: stops a move and says where the focuser stands.
class HaltCommand : public Command {
public:
    std::string examples() const override { return "tovarin-host halt\n"; }
    ExitStatus run(CommandContext& context) override;
};
