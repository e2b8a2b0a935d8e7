#pragma once
// The facilities the application is handed at start: one of each, owned by
// whoever assembled them (the process entry, or a test) and outliving the
// application.

#include "platform/clipboard.hpp"
#include "platform/desktop.hpp"
#include "platform/network.hpp"
#include "platform/shell.hpp"
#include "platform/system.hpp"

namespace quorvel::platform {

struct Platform {
    WindowShell* shell = nullptr;
    Clipboard* clipboard = nullptr;
    Desktop* desktop = nullptr;
    System* system = nullptr;
    Network* network = nullptr;
};

}  // namespace quorvel::platform
