/*
 * Names the calling thread through pthread on Linux only; on other platforms the name is ignored.
 */
#include "base/thread_name.hpp"

#include <string>

#if defined(__linux__)
#include <pthread.h>
#endif

namespace quorvel {

void set_thread_name(std::string_view name) {
#if defined(__linux__)
    // pthread refuses names longer than 15 bytes plus the terminator.
    const std::string n(name.substr(0, 15));
    pthread_setname_np(pthread_self(), n.c_str());
#else
    (void)name;
#endif
}

}  // namespace quorvel
