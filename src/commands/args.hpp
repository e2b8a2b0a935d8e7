#pragma once
// Reading the arguments of one command request.
//
// A page sends one JSON object keyed by argument name (or, through the raw
// channel of the bridge, a byte payload that no command accepts). Every key is
// read by its declared kind; the first key that fails produces the one text the
// page sees, naming the key, the command and the fault. Keys a command does not
// declare are never looked at.
//
// Nothing here logs: the vault's commands carry the master password.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_strict.hpp"
#include "base/result.hpp"

namespace quorvel::commands {

// "Command {} not found": the shell's answer to a name dispatch_command did
// not handle.
std::string command_not_found_text(std::string_view name);

// "invalid args `{key}` for command `{command}`: {description}".
std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view description);

// "command {command} missing required key {key}".
std::string missing_key_text(std::string_view command, std::string_view key);

// "command {command} expected a value for key {key} but the IPC call used a
// bytes payload".
std::string bytes_payload_text(std::string_view command, std::string_view key);

// The arguments of one request. Holds references only: the request's JSON
// object and the command name must outlive it. Every reader returns the full
// argument failure text (invalid_args_text) as its error.
class ArgReader {
public:
    // Arguments sent as JSON. A value that is not an object has no keys.
    ArgReader(std::string_view command, const json::Json& args)
        : command_(command), args_(&args) {}

    // Arguments sent as a raw byte payload: every key read fails.
    static ArgReader bytes_payload(std::string_view command) { return ArgReader(command, nullptr, {}); }

    // Argument text that could not be read as JSON: every key read fails with
    // `reader_error` as its description. `reader_error` must outlive the reader.
    static ArgReader unreadable(std::string_view command, std::string_view reader_error) {
        return ArgReader(command, nullptr, reader_error.empty() ? std::string_view("invalid JSON") : reader_error);
    }

    // A string; absent or null fails.
    Result<std::string> text(std::string_view key) const;
    // An integer that fits int64_t; 5.0, "5", true and null fail.
    Result<int64_t> integer(std::string_view key) const;
    // As integer; absent or null gives no value.
    Result<std::optional<int64_t>> optional_integer(std::string_view key) const;
    // true or false only; 0 and 1 fail.
    Result<bool> boolean(std::string_view key) const;
    // A string; absent or null gives no value.
    Result<std::optional<std::string>> optional_text(std::string_view key) const;
    // Any value passed on unchanged, null included; absent fails.
    Result<json::Json> value(std::string_view key) const;

    std::string_view command() const { return command_; }

private:
    ArgReader(std::string_view command, std::nullptr_t, std::string_view reader_error)
        : command_(command), args_(nullptr), reader_error_(reader_error) {}

    // The value under `key`, nullptr when absent; the failure text for a
    // bytes payload.
    Result<const json::Json*> find(std::string_view key) const;
    Error fail(std::string_view key, std::string_view description) const;

    std::string_view command_;
    const json::Json* args_;         // nullptr: bytes payload or unreadable
    std::string_view reader_error_;  // non-empty: unreadable
};

}  // namespace quorvel::commands
