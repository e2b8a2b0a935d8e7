#pragma once
// Every command body of the program in one table for the dispatcher: the
// command surface's own (history, snippets, company library, vault, copy/
// paste/pin), the shell's (settings, application, windows) and what the
// services add (LAN sync). The dispatcher itself knows none of the modules
// above it.

#include "commands/bodies.hpp"
#include "shell/services.hpp"

namespace quorvel::shell {

// `own` is handed to the command surface; the snippet paste, when the caller
// left it empty, takes the road of paste_text with the shell's panel
// hand-back.
commands::CommandBodies make_command_bodies(const ShellServices& services, commands::OwnBodyOptions own = {});

}  // namespace quorvel::shell
