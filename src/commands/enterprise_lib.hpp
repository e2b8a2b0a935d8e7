#pragma once
// The company snippet library commands: import a library file (kept whole in
// `app_meta` under "enterprise_lib", its items saved as snippets) and read the
// stored library back.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "commands/dispatcher.hpp"
#include "commands/enterprise_lib_json.hpp"
#include "db/sqlite.hpp"

namespace quorvel::commands {

inline constexpr std::string_view kEnterpriseLibKey = "enterprise_lib";

// Replaces the stored library with `lib` stamped `now_ms`, then saves every
// item as a snippet by abbreviation (a refused item is skipped), all on a
// connection whose lock the caller holds for the whole call. Error: the
// database's message from storing the library; no snippet is touched then.
Status store_enterprise_lib(db::Database& db, const ImportedLibrary& lib, int64_t now_ms);

// The stored library; no value before the first import. Error: the
// database's message, or the JSON reader's for a stored text that is not JSON.
Result<std::optional<EnterpriseLib>> load_enterprise_lib(db::Database& db);

// Command bodies.
CommandResult import_enterprise_lib(app::App& app, const std::string& json_text);
CommandResult get_enterprise_lib(app::App& app);

}  // namespace quorvel::commands
