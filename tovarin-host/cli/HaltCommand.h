#pragma once

#include "cli/Command.h"

// halt: stops a move and says where the focuser stands.
class HaltCommand : public Command {
public:
    int run(CommandContext& context) override;
};
