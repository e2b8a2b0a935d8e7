#include "platform/gtk/webkit_api.hpp"

#include <dlfcn.h>
#include <gmodule.h>
#include <link.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::platform::gtk {
namespace {

// The soname of the 4.1 API, the one the headers above belong to.
constexpr const char* kWebKitSoname = "libwebkit2gtk-4.1.so.0";

std::once_flag load_once;
std::optional<Status> load_status;
WebKitFunctions functions;
std::atomic<bool> loaded{false};

bool regular_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The folders the dynamic loader searches for a library the program needs,
// in its order (LD_LIBRARY_PATH, the program's run path, the system's
// folders). A folder named relative to the working directory is left out.
std::vector<std::string> loader_folders() {
    std::vector<std::string> out;
    void* self = dlopen(nullptr, RTLD_LAZY);
    if (!self) return out;
    Dl_serinfo size{};
    if (dlinfo(self, RTLD_DI_SERINFOSIZE, &size) == 0 && size.dls_size >= sizeof(Dl_serinfo)) {
        // Sized, and aligned, for the header and the paths behind it.
        auto buffer = std::make_unique<Dl_serinfo[]>(size.dls_size / sizeof(Dl_serinfo) + 1);
        Dl_serinfo* info = buffer.get();
        info->dls_size = size.dls_size;
        info->dls_cnt = size.dls_cnt;
        if (dlinfo(self, RTLD_DI_SERINFOSIZE, info) == 0 && dlinfo(self, RTLD_DI_SERINFO, info) == 0) {
            for (unsigned i = 0; i < info->dls_cnt; ++i) {
                const char* folder = info->dls_serpath[i].dls_name;
                if (folder && folder[0] == '/') out.emplace_back(folder);
            }
        }
    }
    dlclose(self);
    return out;
}

// The file to load for `library`: itself, or, when no file lies there, the
// first file of its name in the loader's folders.
Result<std::string> engine_file(const std::string& library) {
    const std::string name = std::filesystem::path(library).filename().string();
    if (library.empty() || library[0] != '/' || name.empty()) {
        return err("cannot load the web engine: " + library + " is not the full path of a library");
    }
    if (regular_file(library)) return library;
    for (const std::string& folder : loader_folders()) {
        std::string candidate = folder + "/" + name;
        if (regular_file(candidate)) return candidate;
    }
    return err("cannot load the web engine: no file " + library + ", nor " + name + " in the library path");
}

Status load(const std::string& library) {
    // Through GModule, as every other library the program loads after its
    // start (gdk-pixbuf's picture decoders, on the clipboard watcher's
    // thread among them): GModule takes its lock before the loader's. Some
    // of the engine's libraries open modules through GModule while they
    // initialise (libsoup looks for its older version), so a plain dlopen
    // here would hold the loader's lock while waiting for GModule's, and a
    // decoder being loaded at that moment holds GModule's while waiting for
    // the loader's: both threads would wait for good.
    //
    // Always by its full path: given a bare name, GModule would first look in
    // the working directory for it, for it with ".so" and for it with ".la"
    // (a libtool archive, which it follows to whatever library that names),
    // so a folder the program is started from could choose the code it runs.
    // Given the full path of a file that exists, it loads that file alone.
    auto file = engine_file(library);
    if (!file) return err(file.error());
    GModule* lib = g_module_open(file->c_str(), G_MODULE_BIND_LOCAL);
    if (!lib) {
        const char* why = g_module_error();
        return err("cannot load the web engine: " + (why ? std::string(why) : *file));
    }
    // The library stays for the life of the process: its threads and types
    // outlive any one web view.
    g_module_make_resident(lib);
    WebKitFunctions f;
#define QUORVEL_WEBKIT_LOOKUP(name)                                                                    \
    {                                                                                                  \
        gpointer symbol = nullptr;                                                                     \
        if (!g_module_symbol(lib, #name, &symbol) || !symbol) {                                        \
            return err("the web engine " + *file + " lacks " + #name);                                 \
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

std::string system_webkit_library() { return std::string(QUORVEL_WEBKIT_LIBDIR) + "/" + kWebKitSoname; }

Status load_webkit(const std::string& library) {
    std::call_once(load_once, [&library] { load_status = load(library); });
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
