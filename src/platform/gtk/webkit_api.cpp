#include "platform/gtk/webkit_api.hpp"

#include <gmodule.h>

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
    // Through GModule, as every other library the program loads after its
    // start (gdk-pixbuf's picture decoders, on the clipboard watcher's
    // thread among them): GModule takes its lock before the loader's. Some
    // of the engine's libraries open modules through GModule while they
    // initialise (libsoup looks for its older version), so a plain dlopen
    // here would hold the loader's lock while waiting for GModule's, and a
    // decoder being loaded at that moment holds GModule's while waiting for
    // the loader's: both threads would wait for good.
    GModule* lib = g_module_open(kWebKitLibrary, G_MODULE_BIND_LOCAL);
    if (!lib) {
        const char* why = g_module_error();
        return err(std::string("cannot load the web engine: ") + (why ? why : kWebKitLibrary));
    }
    // The library stays for the life of the process: its threads and types
    // outlive any one web view.
    g_module_make_resident(lib);
    WebKitFunctions f;
#define QUORVEL_WEBKIT_LOOKUP(name)                                                                    \
    {                                                                                                  \
        gpointer symbol = nullptr;                                                                     \
        if (!g_module_symbol(lib, #name, &symbol) || !symbol) {                                        \
            return err(std::string("the web engine ") + kWebKitLibrary + " lacks " + #name);           \
        }                                                                                              \
        f.name = reinterpret_cast<decltype(&::name)>(symbol);                                          \
    }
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
