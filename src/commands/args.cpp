/*
 * Builds the argument failure texts and implements ArgReader's typed readers. Each reader first
 * asks find for the raw value. find turns a reader without JSON into a failure, using the stored
 * parse error or else the bytes-payload text, and returns nullptr for an absent key or for
 * arguments that are not an object. The reader then decides what absent means, either a
 * missing-key failure or an empty optional. It converts through the json::as_* helpers and wraps
 * any conversion error with fail, so every error names the key and the command.
 */
#include "commands/args.hpp"

#include <fmt/format.h>

namespace quorvel::commands {

std::string command_not_found_text(std::string_view name) {
    return fmt::format("Command {} not found", name);
}

std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view description) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, description);
}

std::string missing_key_text(std::string_view command, std::string_view key) {
    return fmt::format("command {} missing required key {}", command, key);
}

std::string bytes_payload_text(std::string_view command, std::string_view key) {
    return fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                       command, key);
}

Error ArgReader::fail(std::string_view key, std::string_view description) const {
    return err(invalid_args_text(key, command_, description));
}

Result<const json::Json*> ArgReader::find(std::string_view key) const {
    if (args_ == nullptr) {
        // An unreadable reader always holds a non-empty error, because unreadable() substitutes a
        // default for an empty one; that is what tells it apart from a bytes payload here.
        if (!reader_error_.empty()) return fail(key, reader_error_);
        return fail(key, bytes_payload_text(command_, key));
    }
    // An array, number or other non-object is treated as having no keys, so a required key reports
    // missing rather than a shape fault.
    if (!args_->is_object()) return static_cast<const json::Json*>(nullptr);
    const auto it = args_->find(key);
    if (it == args_->end()) return static_cast<const json::Json*>(nullptr);
    return &*it;
}

Result<std::string> ArgReader::text(std::string_view key) const {
    auto found = find(key);
    // find's error is already the full invalid_args_text, so it is passed on without being wrapped
    // a second time.
    if (!found) return err(found.error());
    if (*found == nullptr) return fail(key, missing_key_text(command_, key));
    // An explicit null gets this far and fails inside as_string, so for text null is a failure
    // just as absence is.
    auto v = json::as_string(**found);
    if (!v) return fail(key, v.error());
    return std::move(v).value();
}

Result<int64_t> ArgReader::integer(std::string_view key) const {
    auto found = find(key);
    if (!found) return err(found.error());
    if (*found == nullptr) return fail(key, missing_key_text(command_, key));
    auto v = json::as_int64(**found);
    if (!v) return fail(key, v.error());
    return *v;
}

Result<std::optional<int64_t>> ArgReader::optional_integer(std::string_view key) const {
    auto found = find(key);
    if (!found) return err(found.error());
    // Unlike integer and text, an explicit null counts as absent here and yields an empty optional
    // instead of reaching as_int64.
    if (*found == nullptr || (*found)->is_null()) return std::optional<int64_t>();
    auto v = json::as_int64(**found);
    if (!v) return fail(key, v.error());
    return std::optional<int64_t>(*v);
}

Result<bool> ArgReader::boolean(std::string_view key) const {
    auto found = find(key);
    if (!found) return err(found.error());
    if (*found == nullptr) return fail(key, missing_key_text(command_, key));
    auto v = json::as_bool(**found);
    if (!v) return fail(key, v.error());
    return *v;
}

Result<std::optional<std::string>> ArgReader::optional_text(std::string_view key) const {
    auto found = find(key);
    if (!found) return err(found.error());
    if (*found == nullptr || (*found)->is_null()) return std::optional<std::string>();
    auto v = json::as_string(**found);
    if (!v) return fail(key, v.error());
    return std::optional<std::string>(std::move(v).value());
}

Result<json::Json> ArgReader::value(std::string_view key) const {
    auto found = find(key);
    if (!found) return err(found.error());
    if (*found == nullptr) return fail(key, missing_key_text(command_, key));
    // The value is copied out, so the result stays valid after the request's JSON is gone.
    return **found;
}

}  // namespace quorvel::commands
