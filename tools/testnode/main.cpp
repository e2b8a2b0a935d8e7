// quorvel_testnode: one instance of the program's core, built from the same
// code as the program, over the fake platform and a pretend LAN on loopback
// (loopback_lan.hpp), driven through a line-based control channel. End-to-end
// tests start several of them, each with its own data directory and so its
// own device id, and let them sync with each other.
//
//   quorvel_testnode --dir DIR --node N [--name NAME]
//
// DIR is the node's portable root: the data directory is DIR/data (write a
// settings.json there before start to choose the port). N (1..254) picks the
// loopback address 127.0.0.N and the pretend LAN address 10.77.0.N. NAME is
// the computer name, hence the default device name.
//
// Control channel: one JSON object per line on stdin, one JSON object per
// line on stdout in the same order, {"ok":true,"value":...} or
// {"ok":false,"error":"..."}. Nothing else is written to stdout.
//
//   {"op":"info"}                         dataDir, deviceId, loopback, lan
//   {"op":"call","cmd":C,"args":{...}}    the command C through the real
//                                         dispatcher, as the panel page calls it
//   {"op":"copy_text","text":T}           another program puts T on the
//                                         clipboard; the watcher captures it
//   {"op":"copy_image","width":W,"height":H,"seed":S}
//                                         the same with a 32-bit picture of
//                                         pseudo-random pixels
//   {"op":"events","since":K}             events sent to the pages, from the
//                                         K-th on: [{label,event,payload}]
//   {"op":"logs"}                         the lines of today's log file
//   {"op":"clips"}                        every row of the history
//   {"op":"file","path":P}                {exists,size,sha256} of a file under
//                                         "images/" or "thumbs/" of the data dir
//   {"op":"quit"}                         answers, then ends the process
//
// The process ends with _exit, like the program: detached threads (watcher,
// receiver, pushes) are never joined.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "base/crypto.hpp"
#include "base/json_strict.hpp"
#include "app/app.hpp"
#include "app/app_state.hpp"
#include "app/data_dir.hpp"
#include "app/logging.hpp"
#include "shell/live_services.hpp"
#include "shell/run.hpp"
#include "platform/fake/platform.hpp"
#include "service/device_id.hpp"
#include "tools/testnode/loopback_lan.hpp"

namespace quorvel::testnode {
namespace {

using json::Json;

struct Options {
    std::filesystem::path dir;
    int node = 0;
    std::string name = "test-node";
};

std::optional<Options> parse_args(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const std::string value = argv[i + 1];
        if (key == "--dir") {
            o.dir = value;
        } else if (key == "--node") {
            o.node = std::atoi(value.c_str());
        } else if (key == "--name") {
            o.name = value;
        } else {
            return std::nullopt;
        }
    }
    if (o.dir.empty() || o.node < 1 || o.node > 254) return std::nullopt;
    return o;
}

class Node {
public:
    explicit Node(const Options& options)
        : options_(options), fake_(system_clock()), lan_(fake_.network, options.node) {
        fake_.system.set_host_name(options.name);
        fake_.system.set_temp_dir(options.dir / "tmp");
    }

    int run() {
        shell::RunOptions o;
        o.platform = fake_.platform();
        o.platform.network = &lan_;
        o.clock = system_clock();
        const std::filesystem::path root = options_.dir;
        o.decide_portable = [root](platform::System&) { return std::optional<std::filesystem::path>(root); };
        o.make_services = [this](app::App& app) {
            app_.store(&app);
            return shell::live_services(app);
        };
        std::thread([this] { control_loop(); }).detach();
        return shell::run(std::move(o));
    }

private:
    // Runs `task` on the main thread and waits for its answer.
    Json on_main(std::function<Json()> task) {
        auto promise = std::make_shared<std::promise<Json>>();
        auto future = promise->get_future();
        fake_.shell.post_to_main([promise, task = std::move(task)] {
            try {
                promise->set_value(task());
            } catch (const std::exception& e) {
                promise->set_value(failure(e.what()));
            }
        });
        return future.get();
    }

    static Json success(Json value) { return Json{{"ok", true}, {"value", std::move(value)}}; }
    static Json failure(const std::string& text) { return Json{{"ok", false}, {"error", text}}; }

    app::App& app() { return *app_.load(); }

    Json handle(const Json& req) {
        const std::string op = req.value("op", "");
        if (op == "info") return on_main([this] { return info(); });
        if (op == "call") return call(req.at("cmd").get<std::string>(), req.value("args", Json::object()));
        if (op == "copy_text") {
            fake_.clipboard.set_text(req.at("text").get<std::string>());
            return success(nullptr);
        }
        if (op == "copy_image") {
            copy_image(req.at("width").get<int32_t>(), req.at("height").get<int32_t>(), req.value("seed", 1u));
            return success(nullptr);
        }
        if (op == "events") return events(req.value("since", size_t{0}));
        if (op == "logs") return logs();
        if (op == "clips") return on_main([this] { return clips(); });
        if (op == "file") return file(req.at("path").get<std::string>());
        return failure("unknown op: " + op);
    }

    Json info() {
        app::App& a = app();
        const std::filesystem::path data = app::resolve_data_dir(a);
        return success(Json{{"dataDir", data.string()},
                            {"deviceId", service::local_device_id(a.system(), data)},
                            {"loopback", lan_.loopback_ip()},
                            {"lan", lan_.lan_ip()}});
    }

    Json call(const std::string& cmd, const Json& args) {
        const std::string args_json = json::dump_compact(args);
        auto call = on_main_call(cmd, args_json);
        // Commands answer on the main thread, most of them at once; wait for
        // those that answer later.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!call->answered() && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        const auto outcome = call->outcome();
        if (!outcome) return failure("no answer");
        if (!outcome->ok) return failure(outcome->text);
        return success(Json::parse(outcome->text));
    }

    std::shared_ptr<platform::fake::BridgeCall> on_main_call(const std::string& cmd, const std::string& args_json) {
        auto promise = std::make_shared<std::promise<std::shared_ptr<platform::fake::BridgeCall>>>();
        auto future = promise->get_future();
        fake_.shell.post_to_main(
            [this, promise, cmd, args_json] { promise->set_value(fake_.shell.invoke("panel", cmd, args_json)); });
        return future.get();
    }

    void copy_image(int32_t width, int32_t height, uint32_t seed) {
        std::mt19937 rng(seed);
        platform::fake::Bytes rgba(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
        for (size_t i = 0; i < rgba.size(); i += 4) {
            const uint32_t v = rng();
            rgba[i] = static_cast<uint8_t>(v);
            rgba[i + 1] = static_cast<uint8_t>(v >> 8);
            rgba[i + 2] = static_cast<uint8_t>(v >> 16);
            rgba[i + 3] = 0xFF;
        }
        fake_.clipboard.set_dib(platform::fake::dib32_block(width, height, rgba));
    }

    Json events(size_t since) {
        const auto all = fake_.shell.emitted();
        Json out = Json::array();
        for (size_t i = since; i < all.size(); ++i) {
            out.push_back(Json{{"label", all[i].label}, {"event", all[i].event}, {"payload", all[i].payload_json}});
        }
        return success(std::move(out));
    }

    Json logs() {
        auto logger = app::installed_logger();
        if (!logger) return success(Json::array());
        logger->flush();
        std::ifstream in(logger->current_file());
        Json out = Json::array();
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return success(std::move(out));
    }

    Json clips() {
        auto db = app().state().database.lock();
        auto st = db->prepare(
            "SELECT id, kind, text, hash, device_id, device_name, image_file, thumb_file, img_w, img_h, bytes, "
            "created_at, pinned FROM clips ORDER BY id");
        if (!st) return failure(st.error());
        Json rows = Json::array();
        for (;;) {
            auto row = st->step();
            if (!row) return failure(row.error());
            if (!*row) break;
            rows.push_back(Json{{"id", st->column_int64(0)},
                                {"kind", st->column_text(1)},
                                {"text", st->column_text(2)},
                                {"hash", st->column_text(3)},
                                {"deviceId", st->column_text(4)},
                                {"deviceName", st->column_text(5)},
                                {"imageFile", st->column_text(6)},
                                {"thumbFile", st->column_text(7)},
                                {"width", st->column_int64(8)},
                                {"height", st->column_int64(9)},
                                {"bytes", st->column_int64(10)},
                                {"createdAt", st->column_int64(11)},
                                {"pinned", st->column_int64(12)}});
        }
        return success(std::move(rows));
    }

    Json file(const std::string& rel) {
        const std::filesystem::path p(rel);
        const std::string top = p.begin() == p.end() ? "" : p.begin()->string();
        if (rel.find("..") != std::string::npos || (top != "images" && top != "thumbs")) {
            return failure("path outside images/ and thumbs/");
        }
        const std::filesystem::path full = options_.dir / "data" / p;
        std::ifstream in(full, std::ios::binary);
        if (!in) return success(Json{{"exists", false}});
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return success(Json{{"exists", true}, {"size", bytes.size()}, {"sha256", crypto::sha256_hex(bytes)}});
    }

    void control_loop() {
        // The state is published by the start-up hook, inside the loop.
        while (!app_.load() || !app_.load()->has_state()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        for (std::string line; std::getline(std::cin, line);) {
            if (line.empty()) continue;
            Json reply;
            bool quit = false;
            try {
                const Json req = Json::parse(line);
                quit = req.value("op", "") == "quit";
                reply = quit ? success(nullptr) : handle(req);
            } catch (const std::exception& e) {
                reply = failure(std::string("bad request: ") + e.what());
            }
            std::cout << json::dump_compact(reply) << '\n' << std::flush;
            if (quit) break;
        }
        // End of input or "quit": the node goes away with its controller.
        std::cout.flush();
        ::_exit(0);
    }

    Options options_;
    platform::fake::FakePlatform fake_;
    LoopbackLan lan_;
    std::atomic<app::App*> app_{nullptr};
};

}  // namespace
}  // namespace quorvel::testnode

int main(int argc, char** argv) {
    const auto options = quorvel::testnode::parse_args(argc, argv);
    if (!options) {
        std::fputs("usage: quorvel_testnode --dir DIR --node N [--name NAME]\n", stderr);
        return 2;
    }
    std::error_code ec;
    std::filesystem::create_directories(options->dir / "tmp", ec);
    auto node = std::make_unique<quorvel::testnode::Node>(*options);
    const int code = node->run();
    std::fflush(stdout);
    ::_exit(code);
}
