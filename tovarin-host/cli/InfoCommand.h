#pragma once

#include "cli/Command.h"

// info: what the plug-in says of itself and of the line, with no device I/O.
class InfoCommand : public Command {
public:
    int run(CommandContext& context) override;
};
