#pragma once
// Names the calling thread, so a stack sample or `top -H` tells the
// program's threads apart.

#include <string_view>

namespace quorvel {

// Linux keeps the first 15 bytes; elsewhere nothing happens.
void set_thread_name(std::string_view name);

}  // namespace quorvel
