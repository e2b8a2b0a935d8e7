/*
 * Tests how run_command finds a command by its exact name, reads its arguments from a request by
 * key and kind, and passes them to the matching body in CommandBodies. A local table lists each
 * command with its argument keys in reading order and their kinds. Spy bodies log each call as
 * text such as get_clip(7), so tests can compare what a body received. The tests feed each command
 * good, absent, null, wrong-kind and byte-payload arguments and check the error texts and the
 * strict integer and boolean rules. They also check that reading stops at the first failing key,
 * and how dispatch_command and make_command_handler answer a shell Reply.
 */
#include "commands/dispatcher.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "commands/app_fixture.hpp"
#include "commands/command_names.hpp"
#include "platform/shell.hpp"

namespace quorvel::commands {
namespace {

// The opt_ kinds accept an absent or null value and pass none. value is read as a whole record,
// which only settings uses here.
enum class K { text, integer, opt_integer, boolean, opt_text, value };

struct Arg {
    const char* key;
    K kind;
};

struct CommandEntry {
    const char* name;
    std::vector<Arg> args;
};

// The command table as the pages know it: names, argument keys in reading
// order and their kinds.
const std::vector<CommandEntry>& command_table() {
    // Order matters: entry i must match kCommandNames[i] and find_command must give id i. Within
    // an entry, args follow reading order, because errors name the first key that fails.
    static const std::vector<CommandEntry> table = {
        {"list_clips", {{"query", K::text}, {"kind", K::text}, {"limit", K::opt_integer}}},
        {"get_clip", {{"id", K::integer}}},
        {"get_stats", {}},
        {"delete_clip", {{"id", K::integer}}},
        {"clear_history", {{"keepPinned", K::boolean}}},
        {"toggle_pin", {{"id", K::integer}, {"pinned", K::boolean}}},
        {"move_pin", {{"id", K::integer}, {"dir", K::integer}}},
        {"copy_clip", {{"id", K::integer}}},
        {"paste_clip", {{"id", K::integer}}},
        {"copy_text", {{"text", K::text}}},
        {"paste_text", {{"text", K::text}}},
        {"get_settings", {}},
        {"save_settings", {{"settings", K::value}}},
        {"get_app_info", {}},
        {"is_portable", {}},
        {"quit_app", {}},
        {"reveal_data_dir", {}},
        {"hide_panel", {}},
        {"toggle_panel", {}},
        {"open_settings", {{"tab", K::opt_text}}},
        {"close_settings", {}},
        {"reveal_settings_window", {}},
        {"vault_status", {}},
        {"vault_setup", {{"password", K::text}}},
        {"vault_unlock", {{"password", K::text}}},
        {"vault_lock", {}},
        {"encrypt_clip", {{"id", K::integer}}},
        {"decrypt_clip", {{"id", K::integer}}},
        {"list_snippets", {{"query", K::text}}},
        {"save_snippet", {{"id", K::opt_integer}, {"abbr", K::text}, {"title", K::text}, {"content", K::text}}},
        {"delete_snippet", {{"id", K::integer}}},
        {"paste_snippet", {{"id", K::integer}}},
        {"get_enterprise_lib", {}},
        {"import_enterprise_lib", {{"json", K::text}}},
        {"sync_status", {}},
        {"set_sync_enabled", {{"enabled", K::boolean}}},
        {"regenerate_token", {}},
        {"add_peer", {{"text", K::text}, {"name", K::opt_text}}},
        {"remove_peer", {{"id", K::text}}},
        {"set_peer_enabled", {{"id", K::text}, {"enabled", K::boolean}}},
        {"test_peer", {{"id", K::text}}},
    };
    return table;
}

// ---- a body for every command that records what it was given ----

void describe(std::ostream& os, const std::string& s) { os << '"' << s << '"'; }
// The describe overloads spell each argument the way the expected log lines do: strings quoted,
// bools as true/false, empty optionals as none.
void describe(std::ostream& os, int64_t n) { os << n; }
void describe(std::ostream& os, bool b) { os << (b ? "true" : "false"); }
void describe(std::ostream& os, const std::optional<int64_t>& v) {
    if (v) {
        os << *v;
    } else {
        os << "none";
    }
}
void describe(std::ostream& os, const std::optional<std::string>& v) {
    if (v) {
        describe(os, *v);
    } else {
        os << "none";
    }
}
// Settings are shown only by their hotkey, which is enough to tell a record that was read from one
// left at its defaults.
void describe(std::ostream& os, const app::Settings& s) { os << "settings:" << s.general.hotkey; }

// Fills a body slot of any signature with a lambda that logs name(args) and answers "ran". The log
// is captured by reference, so it must outlive the bodies.
template <typename... A>
void spy(Body<A...>& slot, std::string name, std::vector<std::string>& log) {
    slot = [name, &log](app::App&, A... args) -> CommandResult {
        std::ostringstream os;
        os << name << '(';
        // The fold below writes a comma before every argument except the first, giving e.g.
        // toggle_pin(7,true).
        bool first = true;
        ((os << (first ? "" : ","), describe(os, args), first = false), ...);
        os << ')';
        log.push_back(os.str());
        return JsonText{"\"ran\""};
    };
}

// Every command in the table gets a spy under its own name, so any dispatch ends up in the log.
CommandBodies spy_bodies(std::vector<std::string>& log) {
    CommandBodies b;
    spy(b.list_clips, "list_clips", log);
    spy(b.get_clip, "get_clip", log);
    spy(b.get_stats, "get_stats", log);
    spy(b.delete_clip, "delete_clip", log);
    spy(b.clear_history, "clear_history", log);
    spy(b.toggle_pin, "toggle_pin", log);
    spy(b.move_pin, "move_pin", log);
    spy(b.copy_clip, "copy_clip", log);
    spy(b.paste_clip, "paste_clip", log);
    spy(b.copy_text, "copy_text", log);
    spy(b.paste_text, "paste_text", log);
    spy(b.get_settings, "get_settings", log);
    spy(b.save_settings, "save_settings", log);
    spy(b.get_app_info, "get_app_info", log);
    spy(b.is_portable, "is_portable", log);
    spy(b.quit_app, "quit_app", log);
    spy(b.reveal_data_dir, "reveal_data_dir", log);
    spy(b.hide_panel, "hide_panel", log);
    spy(b.toggle_panel, "toggle_panel", log);
    spy(b.open_settings, "open_settings", log);
    spy(b.close_settings, "close_settings", log);
    spy(b.reveal_settings_window, "reveal_settings_window", log);
    spy(b.vault_status, "vault_status", log);
    spy(b.vault_setup, "vault_setup", log);
    spy(b.vault_unlock, "vault_unlock", log);
    spy(b.vault_lock, "vault_lock", log);
    spy(b.encrypt_clip, "encrypt_clip", log);
    spy(b.decrypt_clip, "decrypt_clip", log);
    spy(b.list_snippets, "list_snippets", log);
    spy(b.save_snippet, "save_snippet", log);
    spy(b.delete_snippet, "delete_snippet", log);
    spy(b.paste_snippet, "paste_snippet", log);
    spy(b.get_enterprise_lib, "get_enterprise_lib", log);
    spy(b.import_enterprise_lib, "import_enterprise_lib", log);
    spy(b.sync_status, "sync_status", log);
    spy(b.set_sync_enabled, "set_sync_enabled", log);
    spy(b.regenerate_token, "regenerate_token", log);
    spy(b.add_peer, "add_peer", log);
    spy(b.remove_peer, "remove_peer", log);
    spy(b.set_peer_enabled, "set_peer_enabled", log);
    spy(b.test_peer, "test_peer", log);
    return b;
}

// Text values carry their key, so a log line shows which key reached which parameter; abbr gives
// "t-abbr".
json::Json good_value(const Arg& a) {
    switch (a.kind) {
        case K::text: return std::string("t-") + a.key;
        case K::opt_text: return std::string("o-") + a.key;
        case K::integer:
        case K::opt_integer: return 7;
        case K::boolean: return true;
        case K::value: return json::Json::object();
    }
    return nullptr;
}

// Mirrors good_value in the form the describe overloads print.
std::string good_description(const Arg& a) {
    switch (a.kind) {
        case K::text: return std::string("\"t-") + a.key + "\"";
        case K::opt_text: return std::string("\"o-") + a.key + "\"";
        case K::integer:
        case K::opt_integer: return "7";
        case K::boolean: return "true";
        // An empty object read as settings is expected to show the hotkey Ctrl+Shift+V.
        case K::value: return "settings:Ctrl+Shift+V";
    }
    return "";
}

// A value of a kind the argument does not accept.
json::Json wrong_value(const Arg& a) {
    switch (a.kind) {
        case K::text:
        case K::opt_text: return 5;
        case K::integer:
        case K::opt_integer: return "5";
        // 1 must be refused for a boolean: no number is turned into a bool.
        case K::boolean: return 1;
        case K::value: return nullptr;  // "settings" null is refused by the record reader
    }
    return nullptr;
}

// Only these two kinds may be absent or null; value is required even though it is a record.
bool optional_kind(K k) { return k == K::opt_integer || k == K::opt_text; }

json::Json good_args(const CommandEntry& entry) {
    json::Json obj = json::Json::object();
    for (const Arg& a : entry.args) obj[a.key] = good_value(a);
    return obj;
}

class DispatcherTest : public testing::AppFixture {
protected:
    // An empty optional means the name was not a command at all, as opposed to a failed result.
    std::optional<CommandResult> dispatch(std::string_view name, json::Json args) {
        return run_command(app(), spies_, name, RequestArgs::from_json(std::move(args)));
    }

    std::vector<std::string> log_;
    // Declared after log_, so log_ is already built when the spies capture it by reference.
    CommandBodies spies_ = spy_bodies(log_);
};

TEST_F(DispatcherTest, TheTableHasExactlyTheFortyOneNames) {
    // kCommandCount and kCommandNames come from command_names.hpp; each name's index must equal
    // its CommandId.
    ASSERT_EQ(command_table().size(), kCommandCount);
    for (size_t i = 0; i < kCommandCount; ++i) {
        EXPECT_EQ(kCommandNames[i], command_table()[i].name);
        EXPECT_EQ(find_command(command_table()[i].name), static_cast<CommandId>(i));
    }
}

TEST_F(DispatcherTest, EveryCommandReadsItsArgumentsByKeyAndKind) {
    for (const CommandEntry& entry : command_table()) {
        SCOPED_TRACE(entry.name);
        const std::string cmd = entry.name;

        // Every argument present and valid, plus an undeclared key.
        json::Json args = good_args(entry);
        // An undeclared key is ignored, not refused.
        args["undeclaredExtra"] = "ignored";
        log_.clear();
        auto r = dispatch(cmd, args);
        ASSERT_TRUE(r.has_value());
        ASSERT_TRUE(r->ok()) << r->error();
        EXPECT_EQ(r->value().text, "\"ran\"");
        std::string expected = cmd + "(";
        // The expected line lists arguments in table order, e.g.
        // save_snippet(7,"t-abbr","t-title","t-content").
        for (size_t i = 0; i < entry.args.size(); ++i) expected += (i ? "," : "") + good_description(entry.args[i]);
        EXPECT_EQ(log_, std::vector<std::string>{expected + ")"});

        for (const Arg& a : entry.args) {
            SCOPED_TRACE(a.key);
            // Absent and null.
            for (bool null_value : {false, true}) {
                json::Json without = good_args(entry);
                if (null_value) {
                    without[a.key] = nullptr;
                } else {
                    without.erase(a.key);
                }
                log_.clear();
                auto res = dispatch(cmd, without);
                ASSERT_TRUE(res.has_value());
                // Optional kinds run the body with none in that position.
                const bool accepted = optional_kind(a.kind);
                if (accepted) {
                    EXPECT_TRUE(res->ok()) << res->error();
                    ASSERT_EQ(log_.size(), 1u);
                    EXPECT_NE(log_[0].find("none"), std::string::npos) << log_[0];
                } else {
                    ASSERT_FALSE(res->ok());
                    EXPECT_TRUE(log_.empty()) << "the body must not run";
                    // Every refusal starts with this head naming the key and command. For an
                    // absent key the rest is the missing-required-key text; for null only the head
                    // is checked.
                    const std::string head = "invalid args `" + std::string(a.key) + "` for command `" + cmd + "`: ";
                    EXPECT_EQ(res->error().rfind(head, 0), 0u) << res->error();
                    if (!null_value) {
                        EXPECT_EQ(res->error(), head + "command " + cmd + " missing required key " + a.key);
                    }
                }
            }
            // A value of the wrong kind.
            json::Json wrong = good_args(entry);
            // Everything else stays valid, so the refusal can only come from this key.
            wrong[a.key] = wrong_value(a);
            log_.clear();
            auto res = dispatch(cmd, wrong);
            ASSERT_TRUE(res.has_value());
            ASSERT_FALSE(res->ok());
            EXPECT_TRUE(log_.empty());
            EXPECT_EQ(res->error().rfind("invalid args `" + std::string(a.key) + "` for command `" + cmd + "`: ", 0),
                      0u)
                << res->error();
        }

        // A raw byte payload fails at the first declared key; a command
        // without arguments reads nothing and runs.
        log_.clear();
        // A bytes payload carries no JSON, so the first declared key is the one that fails.
        auto bytes = run_command(app(), spies_, cmd, RequestArgs::bytes_payload());
        ASSERT_TRUE(bytes.has_value());
        if (entry.args.empty()) {
            EXPECT_TRUE(bytes->ok());
        } else {
            const std::string key = entry.args[0].key;
            EXPECT_EQ(bytes->error(), "invalid args `" + key + "` for command `" + cmd + "`: command " + cmd +
                                          " expected a value for key " + key + " but the IPC call used a bytes payload");
            EXPECT_TRUE(log_.empty());
        }
    }
}

TEST_F(DispatcherTest, NearMissesAreNotHandled) {
    for (const CommandEntry& entry : command_table()) {
        const std::string name = entry.name;
        std::string upper = name;
        // Uppercases the first letter; every table name starts with a lowercase letter, so this
        // always makes a different string.
        upper[0] = static_cast<char>(upper[0] - 'a' + 'A');
        // A case change, padding, a dropped last letter and an added s must all be unknown: lookup
        // is exact.
        for (const std::string& miss : {upper, name + " ", " " + name, name.substr(0, name.size() - 1), name + "s"}) {
            EXPECT_FALSE(dispatch(miss, good_args(entry)).has_value()) << miss;
        }
    }
    EXPECT_FALSE(dispatch("", json::Json::object()).has_value());
    // The empty name and a plugin-style name are not commands either.
    EXPECT_FALSE(dispatch("plugin:dialog|message", json::Json::object()).has_value());
    EXPECT_TRUE(log_.empty());
    // The not-found text keeps the name exactly as sent.
    EXPECT_EQ(command_not_found_text("List_clips"), "Command List_clips not found");
}

TEST_F(DispatcherTest, IntegerAndBoolReadingIsStrict) {
    struct Case {
        const char* args;  // JSON text as the bridge delivers it
        const char* error;  // description after the common head; empty: runs
    };
    // The whole int64 range is accepted at both ends. Every float form is refused even when whole,
    // as with 5.0 and 5e0. One past INT64_MAX and 2^64 are out of range rather than wrapped.
    const Case cases[] = {
        {R"({"id":5})", ""},
        {R"({"id":-9223372036854775808})", ""},
        {R"({"id":9223372036854775807})", ""},
        {R"({"id":5.0})", "expected an integer, found a float"},
        {R"({"id":5.5})", "expected an integer, found a float"},
        {R"({"id":5e0})", "expected an integer, found a float"},
        {R"({"id":"5"})", "expected an integer, found a string"},
        {R"({"id":true})", "expected an integer, found a boolean"},
        {R"({"id":null})", "expected an integer, found null"},
        {R"({"id":9223372036854775808})", "integer out of range"},
        {R"({"id":18446744073709551616})", "integer out of range"},
    };
    for (const Case& c : cases) {
        log_.clear();
        auto r = run_command(app(), spies_, "get_clip", RequestArgs::from_json_text(c.args));
        ASSERT_TRUE(r.has_value());
        if (*c.error == '\0') {
            EXPECT_TRUE(r->ok()) << c.args << ": " << r->error();
        } else {
            EXPECT_EQ(r->error(), std::string("invalid args `id` for command `get_clip`: ") + c.error) << c.args;
            EXPECT_TRUE(log_.empty());
        }
    }
    // A value above the signed range that reached us already parsed.
    auto big = dispatch("get_clip", json::Json{{"id", uint64_t{9223372036854775808ull}}});
    EXPECT_EQ(big->error(), "invalid args `id` for command `get_clip`: integer out of range");

    // 1, 0, a quoted "true" and null are all refused for a boolean. Only the head is compared,
    // since the tail depends on the value.
    for (const char* v : {"1", "0", "\"true\"", "null"}) {
        auto r = run_command(app(), spies_, "clear_history",
                             RequestArgs::from_json_text(std::string(R"({"keepPinned":)") + v + "}"));
        ASSERT_FALSE(r->ok()) << v;
        EXPECT_EQ(r->error().rfind("invalid args `keepPinned` for command `clear_history`: expected a boolean", 0), 0u)
            << r->error();
    }
}

TEST_F(DispatcherTest, ReadingStopsAtTheFirstFailingKey) {
    // kind and limit are bad as well, but query is read first and is absent, so only query is
    // named.
    auto r = dispatch("list_clips", json::Json{{"kind", 3}, {"limit", "x"}});
    EXPECT_EQ(r->error(), "invalid args `query` for command `list_clips`: command list_clips missing required key query");
    // A null id is fine because id is optional. title is wrong, but abbr comes before it in
    // reading order and is absent.
    r = dispatch("save_snippet", json::Json{{"id", nullptr}, {"title", 1}});
    EXPECT_EQ(r->error(),
              "invalid args `abbr` for command `save_snippet`: command save_snippet missing required key abbr");
    EXPECT_TRUE(log_.empty());
}

TEST_F(DispatcherTest, UnreadableArgumentTextFailsTheFirstKey) {
    // Duplicate keys make the whole text unreadable, and the error is reported against the first
    // declared key.
    auto r = run_command(app(), spies_, "get_clip", RequestArgs::from_json_text(R"({"id":1,"id":2})"));
    EXPECT_EQ(r->error(), "invalid args `id` for command `get_clip`: duplicate key \"id\"");
    // For truncated JSON only the head is checked.
    r = run_command(app(), spies_, "get_clip", RequestArgs::from_json_text("{"));
    EXPECT_EQ(r->error().rfind("invalid args `id` for command `get_clip`: ", 0), 0u);
    // Nothing to read: the command runs.
    r = run_command(app(), spies_, "get_stats", RequestArgs::from_json_text("{"));
    EXPECT_TRUE(r->ok());
    // No argument text at all is an empty object.
    r = run_command(app(), spies_, "add_peer", RequestArgs::from_json_text(""));
    EXPECT_EQ(r->error(), "invalid args `text` for command `add_peer`: command add_peer missing required key text");
}

TEST_F(DispatcherTest, SettingsArgumentIsReadAsTheRecordFirst) {
    // A partial record is accepted, and its hotkey reaches the body.
    auto r = dispatch("save_settings", json::Json{{"settings", {{"general", {{"hotkey", "Alt+Q"}}}}}});
    ASSERT_TRUE(r->ok()) << r->error();
    EXPECT_EQ(log_, std::vector<std::string>{"save_settings(settings:Alt+Q)"});

    log_.clear();
    // A field of the wrong kind inside the record fails the settings argument as a whole, and the
    // body does not run.
    r = dispatch("save_settings", json::Json{{"settings", {{"general", {{"maxItems", "many"}}}}}});
    ASSERT_FALSE(r->ok());
    EXPECT_EQ(r->error().rfind("invalid args `settings` for command `save_settings`: ", 0), 0u) << r->error();
    EXPECT_TRUE(log_.empty());
}

TEST_F(DispatcherTest, BodyFailuresPassThroughUnchanged) {
    spies_.paste_clip = [](app::App&, int64_t) -> CommandResult { return err("VAULT_LOCKED"); };
    spies_.copy_text = [](app::App&, const std::string&) -> CommandResult { return err("打开剪贴板失败（被其他程序占用）"); };
    // Body errors come back as they are, without the invalid-args head.
    EXPECT_EQ(dispatch("paste_clip", json::Json{{"id", 1}})->error(), "VAULT_LOCKED");
    EXPECT_EQ(dispatch("copy_text", json::Json{{"text", "x"}})->error(), "打开剪贴板失败（被其他程序占用）");
}

TEST_F(DispatcherTest, ABodyNotPluggedInAnswersNotAvailableAfterReadingArguments) {
    CommandBodies none;
    // Once the arguments are read, an empty slot answers not-available with the command's name.
    auto r = run_command(app(), none, "test_peer", RequestArgs::from_json(json::Json{{"id", "a:1"}}));
    EXPECT_EQ(r->error(), "尚未实现: test_peer");
    // Arguments are read before the slot is checked, so a missing id gives the read error instead.
    r = run_command(app(), none, "test_peer", RequestArgs::from_json(json::Json::object()));
    EXPECT_EQ(r->error(), "invalid args `id` for command `test_peer`: command test_peer missing required key id");
    // The command surface's own bodies leave exactly the other modules' empty.
    const CommandBodies own = own_command_bodies();
    EXPECT_FALSE(own.toggle_pin);
    EXPECT_FALSE(own.save_settings);
    EXPECT_FALSE(own.sync_status);
    EXPECT_TRUE(own.list_clips && own.vault_unlock && own.paste_snippet && own.import_enterprise_lib);
}

TEST_F(DispatcherTest, ThrowingBodyBecomesItsFailure) {
    // A thrown runtime_error becomes the failure, carrying its message text.
    spies_.get_stats = [](app::App&) -> CommandResult { throw std::runtime_error("boom"); };
    EXPECT_EQ(dispatch("get_stats", json::Json::object())->error(), "boom");
}

TEST_F(DispatcherTest, ShellHandlerAnswersOnceOrLeavesTheRequest) {
    std::vector<platform::ReplyOutcome> outcomes;
    // Each Reply records its outcome into outcomes, which must outlive every reply made here.
    auto reply = [&] {
        return std::make_shared<platform::Reply>([&](platform::ReplyOutcome o) { outcomes.push_back(std::move(o)); });
    };
    {
        auto r = reply();
        // dispatch_command returns true for a known name and answers the reply, here with "ran".
        EXPECT_TRUE(dispatch_command(app(), spies_, platform::CommandRequest{"panel", "get_clip", R"({"id":3})"}, *r));
        auto unknown = reply();
        // An unknown name returns false and leaves the reply unanswered.
        EXPECT_FALSE(dispatch_command(app(), spies_, platform::CommandRequest{"panel", "get_clips", "{}"}, *unknown));
        EXPECT_FALSE(unknown->answered());
    }
    // make_command_handler wraps dispatch for the shell; the window label, panel or settings,
    // makes no difference in these calls.
    const auto handler = make_command_handler(app(), spies_);
    // Empty args for get_clip give the read error as a failed outcome.
    handler(platform::CommandRequest{"settings", "get_clip", "{}"}, reply());
    // Through the handler, an unknown name is answered with the not-found text rather than left
    // unanswered.
    handler(platform::CommandRequest{"panel", "get_clips", "{}"}, reply());
    // Four outcomes, in order: the good answer, the reply dropped at the end of the block, then
    // the two handler calls.
    ASSERT_EQ(outcomes.size(), 4u);
    EXPECT_EQ(outcomes[0], (platform::ReplyOutcome{true, "\"ran\""}));
    // The unanswered reply of the unknown name answers when dropped.
    EXPECT_EQ(outcomes[1], (platform::ReplyOutcome{false, platform::kUnansweredReplyError}));
    EXPECT_EQ(outcomes[2], (platform::ReplyOutcome{false, "invalid args `id` for command `get_clip`: command get_clip "
                                                          "missing required key id"}));
    EXPECT_EQ(outcomes[3], (platform::ReplyOutcome{false, "Command get_clips not found"}));
}

}  // namespace
}  // namespace quorvel::commands
