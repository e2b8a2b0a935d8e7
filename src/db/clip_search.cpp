#include "db/clip_search.hpp"

#include <algorithm>
#include <vector>

#include "base/text.hpp"
#include "db/schema.hpp"

namespace quorvel::db {

namespace {

// More trigrams narrow little further and each costs a posting-list read.
constexpr size_t kMaxTrigrams = 16;
// A short search whose prefix reaches this many rows through a single
// trigram is common enough that walking the list in order finds a page of
// matches sooner than collecting them all.
constexpr int64_t kCommonRows = 2000;
// Beyond this many distinct trigrams a short search is common as well.
constexpr size_t kMaxShortTerms = 64;

// One code point per element, as the trigram tokenizer and LIKE see them.
using Chars = std::vector<std::string_view>;

// The literal stretches of a LIKE pattern: the text between its wildcards.
std::vector<Chars> literal_runs(std::string_view search) {
    std::vector<Chars> runs(1);
    for (size_t i = 0; i < search.size();) {
        const text::Scalar s = text::next_scalar(search, i);
        const std::string_view c = search.substr(i, s.length);
        i += s.length;
        if (c == "%" || c == "_") {
            if (!runs.back().empty()) runs.emplace_back();
        } else {
            runs.back().push_back(c);
        }
    }
    if (runs.back().empty()) runs.pop_back();
    return runs;
}

std::string fts_string(std::string_view term) {
    std::string out = "\"";
    for (char c : term) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

std::string joined(const Chars& run, size_t from, size_t n) {
    std::string s;
    for (size_t i = from; i < from + n; ++i) s.append(run[i]);
    return s;
}

// Every trigram of the long stretches; the tokenizer folds their case.
std::string trigram_query(const std::vector<Chars>& runs) {
    std::vector<std::string> trigrams;
    for (const Chars& run : runs) {
        for (size_t i = 0; i + 3 <= run.size() && trigrams.size() < kMaxTrigrams; ++i) {
            std::string t = joined(run, i, 3);
            if (std::find(trigrams.begin(), trigrams.end(), t) == trigrams.end()) trigrams.push_back(std::move(t));
        }
    }
    std::string q = fts_string(kUnindexedMarker) + " OR (";
    for (size_t i = 0; i < trigrams.size(); ++i) {
        if (i > 0) q += " AND ";
        q += fts_string(trigrams[i]);
    }
    q += ')';
    return q;
}

// The stretch as the tokenizer folds it, or none when a character's folding
// is not known here: ASCII letters fold to lower case, the scripts without
// case (CJK, kana, Hangul) stay as they are.
std::optional<std::string> folded(const Chars& run) {
    std::string out;
    for (std::string_view c : run) {
        if (c.size() == 1) {
            const char a = c[0];
            out += (a >= 'A' && a <= 'Z') ? static_cast<char>(a - 'A' + 'a') : a;
            continue;
        }
        const char32_t cp = text::next_scalar(c, 0).value;
        const bool caseless = (cp >= 0x3000 && cp <= 0x9FFF) || (cp >= 0xAC00 && cp <= 0xD7A3) ||
                              (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0x20000 && cp <= 0x3FFFF);
        if (!caseless) return std::nullopt;
        out.append(c);
    }
    return out;
}

// One or two characters: every place they stand in an indexed row starts a
// trigram (the closing characters see to that), so the rows are those of the
// trigrams that begin with them and those that hold the marker.
Result<std::optional<std::string>> prefix_query(Database& db, const Chars& run) {
    const std::optional<std::string> prefix = folded(run);
    if (!prefix) return std::optional<std::string>{};
    // Above every byte that can follow the prefix: the tokenizer writes
    // what it reads of a text that is not UTF-8 with lead bytes up to 0xF7.
    const std::string bound = *prefix + "\xFF";
    auto st = db.prepare("SELECT term, doc FROM clips_search_terms WHERE term >= ?1 AND term <= ?2");
    if (!st) return err(st.error());
    Status bound_ok = st->bind_text(1, *prefix);
    if (bound_ok) bound_ok = st->bind_text(2, bound);
    if (!bound_ok) return err(bound_ok.error());
    std::string q = fts_string(kUnindexedMarker);
    size_t terms = 0;
    for (;;) {
        auto row = st->step();
        if (!row) return err(row.error());
        if (!*row) break;
        if (st->column_int64(1) >= kCommonRows || ++terms > kMaxShortTerms) return std::optional<std::string>{};
        // A term made from bytes that are not UTF-8 does not read back as
        // itself in a query: such a history is walked instead.
        const std::string term = st->column_text(0);
        if (!text::is_valid_utf8(term)) return std::optional<std::string>{};
        q += " OR " + fts_string(term);
    }
    return std::optional<std::string>(std::move(q));
}

}  // namespace

Result<std::optional<std::string>> search_narrowing_query(Database& db, std::string_view search) {
    // LIKE reads its pattern only up to a NUL character.
    search = search.substr(0, search.find('\0'));
    const std::vector<Chars> runs = literal_runs(search);
    if (runs.empty()) return std::optional<std::string>{};
    const auto longest = std::max_element(runs.begin(), runs.end(),
                                          [](const Chars& a, const Chars& b) { return a.size() < b.size(); });
    if (longest->size() >= 3) return std::optional<std::string>(trigram_query(runs));
    return prefix_query(db, *longest);
}

}  // namespace quorvel::db
