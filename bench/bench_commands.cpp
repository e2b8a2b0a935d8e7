// The commands the panel calls while the user types: list_clips (statement,
// row mapping and the JSON answer) over histories of 2,000, 10,000 and
// 100,000 rows, and list_snippets, through the dispatcher as a page calls
// them; one vault unlock at the product's key cost; and sealing an item.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>

#include "base/clock.hpp"
#include "base/json_strict.hpp"
#include "commands/bodies.hpp"
#include "commands/dispatcher.hpp"
#include "commands/schema.hpp"
#include "commands/snippet_store.hpp"
#include "db/schema.hpp"
#include "db/sqlite.hpp"
#include "app/app.hpp"
#include "app/app_state.hpp"
#include "app/settings.hpp"
#include "platform/fake/platform.hpp"

namespace {

using namespace quorvel;
namespace fs = std::filesystem;

// The history of the snippet and vault benchmarks.
constexpr int kCommandRows = 2500;
constexpr int kSnippets = 5000;

// Words of everyday clipboard text: prose, code, addresses, Chinese.
const char* const kWords[] = {
    "the",     "meeting", "invoice", "project",  "deadline", "https://example.com/a?b=1", "git",
    "commit",  "const",   "return",  "会议",     "发票",     "项目",                      "截止日期",
    "Street",  "42",      "2024-05-01", "error:", "null",    "SELECT", "FROM", "WHERE", "function", "请查收",
};

std::string sentence(std::mt19937& rng, size_t words) {
    std::uniform_int_distribution<size_t> pick(0, std::size(kWords) - 1);
    std::string s;
    for (size_t i = 0; i < words; ++i) {
        if (i) s += (i % 11 == 0) ? "\n" : " ";
        s += kWords[pick(rng)];
    }
    return s;
}

struct Fixture {
    fs::path dir;
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::unique_ptr<platform::fake::FakePlatform> platform;
    std::unique_ptr<app::App> app;
    commands::CommandBodies bodies = commands::own_command_bodies();

    explicit Fixture(int rows, int huge_mib = 0) {
        std::string tmpl = (fs::temp_directory_path() / "quorvel-bench-XXXXXX").string();
        if (mkdtemp(tmpl.data()) == nullptr) std::abort();
        dir = tmpl;
        (void)db::advise_large_sqlite_allocations();  // as the program does
        platform = std::make_unique<platform::fake::FakePlatform>(clock);
        app = std::make_unique<app::App>(platform->platform(), clock, dir);
        auto db = db::Database::open(dir / "quorvel.db");
        if (!db || !db::create_clips_schema(*db) || !commands::create_command_schema(*db)) std::abort();
        seed(*db, rows, huge_mib);
        auto state = std::make_unique<app::AppState>(std::move(*db), app::default_settings("bench"));
        // As in the program, the list reads on a connection of its own.
        auto reader = db::Database::open_reader(dir / "quorvel.db");
        if (!reader) std::abort();
        state->history_reader.set(std::move(*reader));
        app->publish_state(std::move(state));
    }
    ~Fixture() {
        app.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // `rows` clips, a fifth of them pinned up to 500; every tenth a files
    // item, one in five thousand sealed, three megabyte texts (two recent,
    // one pinned), the rest sentences of everyday words. Snippets only
    // beside the history of the snippet benchmarks.
    static void seed(db::Database& db, int rows, int huge_mib) {
        const int pinned_rows = std::min(500, rows / 5);
        const int unpinned = rows - pinned_rows;
        std::mt19937 rng(7);
        std::uniform_int_distribution<size_t> length(3, 120);
        if (!db.exec("BEGIN")) std::abort();
        auto ins = db.prepare(
            "INSERT INTO clips (kind, text, html, files, hash, pinned, pinned_at, created_at, device_name, bytes, "
            "encrypted) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 'bench', ?9, ?10)");
        if (!ins) std::abort();
        const std::string megabyte = [&] {
            std::string s;
            while (s.size() < (1 << 20)) s += sentence(rng, 200) + "\n";
            return s;
        }();
        for (int i = 0; i < rows; ++i) {
            const bool pinned = i >= unpinned;
            const bool sealed = i % 5000 == 1717;
            std::string kind = "text", text, html, files = "[]";
            if (i % 10 == 3) {
                kind = "files";
                text = "report-" + std::to_string(i) + ".pdf";
                files = R"(["C:\\Users\\me\\Documents\\report-)" + std::to_string(i) + R"(.pdf"])";
            } else if (sealed) {
                text = "c2VhbGVkIHRleHQgb2YgdGhlIHZhdWx0";
            } else if (huge_mib > 0 && i == rows - 1) {
                text.reserve(size_t(huge_mib) << 20);  // pinned last: the first row listed
                while (text.size() < (size_t(huge_mib) << 20)) text += megabyte;
            } else if (i == unpinned / 2 || i == unpinned - 10 || i == rows - 50) {
                text = megabyte;  // two recent unpinned, one pinned
            } else {
                text = sentence(rng, length(rng));
                if (i % 4 == 0) html = "<p>" + text + "</p>";
            }
            ins->reset();
            (void)ins->bind_int64(10, sealed ? 1 : 0);
            (void)ins->bind_text(1, kind);
            (void)ins->bind_text(2, text);
            (void)ins->bind_text(3, html);
            (void)ins->bind_text(4, files);
            (void)ins->bind_text(5, "h" + std::to_string(i));
            (void)ins->bind_int64(6, pinned ? 1 : 0);
            (void)ins->bind_int64(7, pinned ? 1'700'000'000'000 + i : 0);
            (void)ins->bind_int64(8, 1'600'000'000'000 + i * 1000);
            (void)ins->bind_int64(9, static_cast<int64_t>(text.size() + html.size()));
            if (!ins->run()) std::abort();
        }
        for (int i = 0; rows == kCommandRows && i < kSnippets; ++i) {
            if (!commands::upsert_snippet(db, std::nullopt, "s" + std::to_string(i), sentence(rng, 3),
                                          sentence(rng, length(rng)), 1'700'000'000'000 + i)) {
                std::abort();
            }
        }
        if (!db.exec("COMMIT")) std::abort();
    }
};

Fixture& fixture(int rows = kCommandRows, int huge_mib = 0) {
    static std::map<std::pair<int, int>, std::unique_ptr<Fixture>> made;
    auto& f = made[{rows, huge_mib}];
    if (!f) f = std::make_unique<Fixture>(rows, huge_mib);
    return *f;
}

void run(benchmark::State& state, std::string_view name, const std::string& args, int rows = kCommandRows,
         int huge_mib = 0) {
    Fixture& f = fixture(rows, huge_mib);
    const auto request = commands::RequestArgs::from_json_text(args);
    size_t bytes = 0;
    for (auto _ : state) {
        auto r = commands::run_command(*f.app, f.bodies, name, request);
        if (!r || !r->ok()) {
            state.SkipWithError("command failed");
            return;
        }
        bytes = r->value().text.size();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["answer_bytes"] = static_cast<double>(bytes);
}

// Arguments: history rows; query: 0 empty, 1 "meeting" (common), 2
// "report-1234" (rare: at most one files item), 3 matching nothing, 4 "会"
// (one character, common), 5 "zq" (two characters, matching nothing); limit.
void BM_ListClips(benchmark::State& state) {
    const char* queries[] = {"", "meeting", "report-1234", "zq-no-such-text", "会", "zq"};
    const std::string args = std::string(R"({"query":")") + queries[state.range(1)] +
                             R"(","kind":"all","limit":)" + std::to_string(state.range(2)) + "}";
    run(state, "list_clips", args, static_cast<int>(state.range(0)));
}
BENCHMARK(BM_ListClips)
    ->ArgsProduct({{2000, 10000, 100000}, {0, 1, 2, 3, 4, 5}, {200}})
    ->ArgsProduct({{100000}, {0, 3}, {500}})
    ->Unit(benchmark::kMillisecond);

// The panel's list when the newest item is a text of 100 MiB (2,000 rows).
void BM_ListClipsHugeText(benchmark::State& state) {
    run(state, "list_clips", R"({"query":"","kind":"all","limit":200})", 2000, static_cast<int>(state.range(0)));
}
BENCHMARK(BM_ListClipsHugeText)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(5);

// Arguments: history rows; kind: 0 text (the pinned megabyte text is among
// the first 200), 1 files (200 ordinary rows: the per-row cost), 2 image
// (none in this history: the whole list is passed over).
void BM_ListClipsKind(benchmark::State& state) {
    const char* kinds[] = {"text", "files", "image"};
    run(state, "list_clips", std::string(R"({"query":"","kind":")") + kinds[state.range(1)] + R"(","limit":200})",
        static_cast<int>(state.range(0)));
}
BENCHMARK(BM_ListClipsKind)->ArgsProduct({{2000, 100000}, {0, 1, 2}})->Unit(benchmark::kMillisecond);

// Arguments: query (0 empty: all 5000; 1 "s12": the abbreviations s12, s120..s129
// and s1200..s1299).
void BM_ListSnippets(benchmark::State& state) {
    run(state, "list_snippets", state.range(0) == 0 ? R"({"query":""})" : R"({"query":"s12"})");
}
BENCHMARK(BM_ListSnippets)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_VaultUnlock(benchmark::State& state) {
    Fixture& f = fixture();
    static const bool set_up = [&] {
        auto r = commands::run_command(*f.app, f.bodies, "vault_setup",
                                       commands::RequestArgs::from_json_text(R"({"password":"correct horse"})"));
        return r && r->ok();
    }();
    if (!set_up) {
        state.SkipWithError("vault_setup failed");
        return;
    }
    run(state, "vault_unlock", R"({"password":"correct horse"})");
}
BENCHMARK(BM_VaultUnlock)->Unit(benchmark::kMillisecond)->Iterations(5);

// Sealing one everyday text item (a sentence of a few dozen words) in a
// history of 200, 10,000 and 100,000 rows: the row, the search table's
// segments rewritten without its text, and the log emptied, all under the
// `database` lock. Each iteration seals a row stored just before it (not
// timed). Counter: the search table's size in pages before the first seal.
void BM_EncryptClip(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    // Histories of their own: the list benchmarks' stay unsealed.
    static std::map<int, std::unique_ptr<Fixture>> made;
    auto& f = made[rows];
    if (!f) {
        f = std::make_unique<Fixture>(rows);
        auto r = commands::run_command(*f->app, f->bodies, "vault_setup",
                                       commands::RequestArgs::from_json_text(R"({"password":"correct horse"})"));
        if (!r || !r->ok()) {
            state.SkipWithError("vault_setup failed");
            return;
        }
    }
    const auto count = [&](std::string_view sql) {
        auto db = f->app->state().database.lock();
        auto st = db->prepare(sql);
        if (!st) return int64_t{-1};
        auto row = st->step();
        return row && *row ? st->column_int64(0) : int64_t{-1};
    };
    const int64_t index_pages = count("SELECT count(*) FROM dbstat WHERE name LIKE 'clips_search%'");
    std::mt19937 rng(static_cast<unsigned>(rows));
    static int stored = 0;
    for (auto _ : state) {
        state.PauseTiming();
        int64_t id = 0;
        {
            auto db = f->app->state().database.lock();
            auto ins = db->prepare(
                "INSERT INTO clips (kind, text, hash, created_at, device_name, bytes) "
                "VALUES ('text', ?1, ?2, ?3, 'bench', length(?1))");
            const std::string text = sentence(rng, 40);
            Status done = ins ? Status() : Status(err(ins.error()));
            if (done) done = ins->bind_text(1, text);
            if (done) done = ins->bind_text(2, "seal-" + std::to_string(++stored));
            if (done) done = ins->bind_int64(3, 1'800'000'000'000 + stored);
            if (done) done = ins->run();
            if (!done) {
                state.SkipWithError(("insert failed: " + done.error()).c_str());
                return;
            }
            id = db->last_insert_rowid();
        }
        const auto request = commands::RequestArgs::from_json_text("{\"id\":" + std::to_string(id) + "}");
        state.ResumeTiming();
        auto r = commands::run_command(*f->app, f->bodies, "encrypt_clip", request);
        if (!r || !r->ok()) {
            state.SkipWithError("encrypt_clip failed");
            return;
        }
    }
    state.counters["index_pages"] = static_cast<double>(index_pages);
}
BENCHMARK(BM_EncryptClip)->Arg(200)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Compact JSON of one megabyte of everyday text (a newline every few dozen
// bytes, some Chinese): Arg 0 our writer, 1 nlohmann's dump with the same
// settings.
void BM_DumpCompactMegabyte(benchmark::State& state) {
    std::mt19937 rng(11);
    std::string text;
    while (text.size() < (1 << 20)) text += sentence(rng, 200) + "\n";
    const json::OrderedJson row = {{"id", 1}, {"text", text}};
    size_t bytes = 0;
    for (auto _ : state) {
        const std::string out = state.range(0) == 0
                                    ? json::dump_compact(row)
                                    : row.dump(-1, ' ', false, json::OrderedJson::error_handler_t::replace);
        bytes = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_DumpCompactMegabyte)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
