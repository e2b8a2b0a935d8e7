#include "platform/gtk/webkit_api.hpp"

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>

namespace quorvel::platform::gtk {
namespace {

// The soname of the 4.1 API, the one the headers above belong to.
constexpr const char* kWebKitLibrary = "libwebkit2gtk-4.1.so.0";

std::once_flag load_once;
std::optional<Status> load_status;
WebKitFunctions functions;
std::atomic<bool> loaded{false};

Status load() {
    // The library stays for the life of the process: its threads and types
    // outlive any one web view.
    void* lib = dlopen(kWebKitLibrary, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        const char* why = dlerror();
        return err(std::string("cannot load the web engine: ") + (why ? why : kWebKitLibrary));
    }
    WebKitFunctions f;
#define QUORVEL_WEBKIT_LOOKUP(name)                                                                \
    f.name = reinterpret_cast<decltype(&::name)>(dlsym(lib, #name));                               \
    if (!f.name) return err(std::string("the web engine ") + kWebKitLibrary + " lacks " + #name);
    QUORVEL_WEBKIT_FUNCTIONS(QUORVEL_WEBKIT_LOOKUP)
#undef QUORVEL_WEBKIT_LOOKUP
    functions = f;
    loaded.store(true, std::memory_order_release);
    return {};
}

}  // namespace

Status load_webkit() {
    std::call_once(load_once, [] { load_status = load(); });
    return *load_status;
}

const WebKitFunctions& webkit_functions() {
    if (!loaded.load(std::memory_order_acquire)) {
        std::fputs("the web engine was called before it was loaded\n", stderr);
        std::abort();
    }
    return functions;
}

}  // namespace quorvel::platform::gtk
