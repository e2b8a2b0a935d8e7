/*
 * Runs one test node as a child process and talks to it one JSON line at a time. The constructor
 * makes a private temp directory with data/settings.json holding the sync port and device name,
 * then spawns the node binary with pipes on its stdin and stdout. op writes one request and reads
 * one reply line. call, call_error and value wrap op with gtest expectations, and the remaining
 * helpers filter clips, events and logs. The destructor asks the node to quit, kills it if it
 * outlives about five seconds, closes both pipes and deletes the directory. A NodeProcess is not
 * synchronized, so each one should be used from one thread at a time.
 */
#pragma once
// One test node (tools/testnode) as a child process, driven over its control
// channel: one JSON line out, one JSON line back.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "base/json_strict.hpp"
#include "platform/posix/network.hpp"

extern char** environ;

namespace quorvel::e2e {

using json::Json;

// Checks every 10 ms until the limit, 30 s by default, then checks once more, so a condition that
// comes true at the deadline still counts.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::milliseconds(30'000)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

// A port that is free on `ip` right now.
inline uint16_t free_port(const std::string& ip) {
    platform::posix::PosixNetwork net;
    auto l = net.listen_tcp({ip, 0, 1, true});
    if (!l) return 0;
    auto a = (*l)->local_address();
    return a ? a->port : 0;
}

class NodeProcess {
public:
    // Node n listens on 127.0.0.n and calls itself 10.77.0.n on its pretend
    // LAN; `port` goes into its settings file before it starts.
    NodeProcess(int n, std::string name, uint16_t port) : n_(n), name_(std::move(name)), port_(port) {
        // mkdtemp fills in the X's in place. If it fails, no process is spawned, pid_ stays -1,
        // and every op answers "node gone".
        std::string tmpl = (std::filesystem::temp_directory_path() / "quorvel-e2e-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr) {
            ADD_FAILURE() << "mkdtemp";
            return;
        }
        dir_ = tmpl;
        std::filesystem::create_directories(dir_ / "data");
        // Only the owner may read, write or enter the data directory.
        std::filesystem::permissions(dir_ / "data", std::filesystem::perms::owner_all);
        std::ofstream(dir_ / "data" / "settings.json")
            << R"({"sync":{"port":)" << port_ << R"(,"deviceName":")" << name_ << R"("}})";
        spawn();
    }

    ~NodeProcess() {
        if (pid_ > 0) {
            if (to_) {
                std::fputs("{\"op\":\"quit\"}\n", to_);
                std::fflush(to_);
            }
            int status = 0;
            bool ended = false;
            // At most 500 checks 10 ms apart; WNOHANG keeps each check from blocking.
            for (int i = 0; i < 500 && !ended; ++i) {
                ended = ::waitpid(pid_, &status, WNOHANG) == pid_;
                if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (!ended) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
            }
        }
        // Closing the streams also closes the pipe descriptors under them.
        if (to_) std::fclose(to_);
        if (from_) std::fclose(from_);
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }

    NodeProcess(const NodeProcess&) = delete;
    NodeProcess& operator=(const NodeProcess&) = delete;

    const std::string& name() const { return name_; }
    uint16_t port() const { return port_; }
    std::string loopback() const { return "127.0.0." + std::to_string(n_); }
    std::string lan() const { return "10.77.0." + std::to_string(n_); }
    // The id under which other nodes list this one, after add_peer with
    // its LAN address.
    std::string peer_id() const { return lan() + ":" + std::to_string(port_); }
    // Only the value stored here changes; the running node and its settings file are left alone.
    void set_port(uint16_t port) { port_ = port; }

    // One request; the whole reply object.
    Json op(const Json& request) {
        const std::string line = json::dump_compact(request) + "\n";
        // Writing to a node that has exited fails here rather than ending the process, as long as
        // SIGPIPE is ignored.
        if (!to_ || std::fputs(line.c_str(), to_) < 0 || std::fflush(to_) != 0) return failed("node gone");
        pollfd p{::fileno(from_), POLLIN, 0};
        // Waits up to 60 s for the reply. A timeout or poll error becomes a failed reply instead
        // of a block.
        if (::poll(&p, 1, 60'000) <= 0) return failed("node did not answer");
        char* buf = nullptr;
        size_t cap = 0;
        // getline allocates buf itself, and it must be freed even when nothing was read. The line
        // keeps its newline, which Json::parse accepts.
        const ssize_t n = ::getline(&buf, &cap, from_);
        std::string reply = n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
        std::free(buf);
        // EOF means the node has closed its output.
        if (reply.empty()) return failed("node closed its output");
        return Json::parse(reply);
    }

    // A command through the node's dispatcher; its value, or the test fails.
    Json call(const std::string& cmd, const Json& args = Json::object()) {
        const Json r = op(Json{{"op", "call"}, {"cmd", cmd}, {"args", args}});
        EXPECT_TRUE(r.value("ok", false)) << name_ << " " << cmd << ": " << r.dump();
        // Without a "value" field the result is a null Json.
        return r.contains("value") ? r["value"] : Json();
    }
    // A command that is expected to fail: its error text.
    std::string call_error(const std::string& cmd, const Json& args = Json::object()) {
        const Json r = op(Json{{"op", "call"}, {"cmd", cmd}, {"args", args}});
        EXPECT_FALSE(r.value("ok", true)) << name_ << " " << cmd << " succeeded: " << r.dump();
        // Gives "" when the reply has no "error" field.
        return r.value("error", "");
    }

    Json value(const Json& request) {
        const Json r = op(request);
        EXPECT_TRUE(r.value("ok", false)) << name_ << ": " << r.dump();
        return r.contains("value") ? r["value"] : Json();
    }

    Json info() { return value({{"op", "info"}}); }
    Json clips() { return value({{"op", "clips"}}); }
    Json status() { return call("sync_status"); }
    void copy_text(const std::string& text) { value({{"op", "copy_text"}, {"text", text}}); }
    void copy_image(int w, int h, int seed) {
        value({{"op", "copy_image"}, {"width", w}, {"height", h}, {"seed", seed}});
    }
    Json events() { return value({{"op", "events"}, {"since", 0}}); }
    Json file(const std::string& path) { return value({{"op", "file"}, {"path", path}}); }
    std::vector<std::string> logs() { return value({{"op", "logs"}}).get<std::vector<std::string>>(); }

    // Rows of the history whose text is `text`.
    std::vector<Json> rows_with_text(const std::string& text) {
        std::vector<Json> out;
        for (const Json& row : clips()) {
            if (row["text"] == text) out.push_back(row);
        }
        return out;
    }
    std::vector<Json> rows_with_hash(const std::string& hash) {
        std::vector<Json> out;
        for (const Json& row : clips()) {
            if (row["hash"] == hash) out.push_back(row);
        }
        return out;
    }
    // Events named `event` sent to the pages.
    std::vector<Json> events_named(const std::string& event) {
        std::vector<Json> out;
        for (const Json& e : events()) {
            if (e["event"] == event) out.push_back(e);
        }
        return out;
    }
    // Log lines that contain `part`.
    int count_log(const std::string& part) {
        int n = 0;
        for (const std::string& l : logs()) n += l.find(part) != std::string::npos ? 1 : 0;
        return n;
    }

private:
    // Has the same shape as a node reply, so callers' expectations report why the exchange failed.
    static Json failed(const std::string& why) { return Json{{"ok", false}, {"error", why}}; }

    void spawn() {
        int in[2], out[2];
        // O_CLOEXEC keeps the parent's ends of the pipes out of the child. dup2 onto 0 and 1
        // clears that flag on the copies, so the child keeps its stdin and stdout.
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe";
            return;
        }
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        const std::string dir = dir_.string();
        const std::string node = std::to_string(n_);
        std::string exe = QUORVEL_TESTNODE;
        // argv needs char*; the strings it points to live until posix_spawn returns.
        char* argv[] = {exe.data(),
                        const_cast<char*>("--dir"),
                        const_cast<char*>(dir.c_str()),
                        const_cast<char*>("--node"),
                        const_cast<char*>(node.c_str()),
                        const_cast<char*>("--name"),
                        const_cast<char*>(name_.c_str()),
                        nullptr};
        const int rc = ::posix_spawn(&pid_, exe.c_str(), &fa, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&fa);
        ::close(in[0]);
        ::close(out[1]);
        // On failure, both parent ends are closed and pid_ is set to -1, so the destructor neither
        // signals nor waits.
        if (rc != 0) {
            ADD_FAILURE() << "posix_spawn " << exe << ": " << rc;
            pid_ = -1;
            ::close(in[1]);
            ::close(out[0]);
            return;
        }
        to_ = ::fdopen(in[1], "w");
        from_ = ::fdopen(out[0], "r");
    }

    int n_;
    std::string name_;
    uint16_t port_;
    std::filesystem::path dir_;
    pid_t pid_ = -1;
    FILE* to_ = nullptr;
    FILE* from_ = nullptr;
};

}  // namespace quorvel::e2e
