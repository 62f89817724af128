#include "models/note_search.h"

#include <array>
#include <optional>

#include <fmt/format.h>

#include "base/diag.h"
#include "models/utils.h"

namespace bv {

namespace {

// The connection the index was made usable on (one notes connection per
// process); a stale pointer only sends a search to a statement that fails
// to prepare, and the caller then searches the notes' rows.
const Db* g_ready = nullptr;

constexpr const char* kTable =
    "CREATE TABLE IF NOT EXISTS note_search (id INTEGER PRIMARY KEY, updated_at INTEGER NOT NULL DEFAULT 0, "
    "title TEXT NOT NULL DEFAULT '', text TEXT NOT NULL DEFAULT '')";
constexpr const char* kTimeIndex = "CREATE INDEX IF NOT EXISTS idx_note_search_updated_at ON note_search (updated_at)";
constexpr const char* kFts =
    "CREATE VIRTUAL TABLE IF NOT EXISTS note_fts USING fts5(title, text, content='note_search', "
    "content_rowid='id', tokenize='trigram')";

// The index entry and the compact row of note `ID` taken out, as they stand.
#define BV_UNINDEX(ID)                                                                                    \
  "INSERT INTO note_fts(note_fts, rowid, title, text) SELECT 'delete', id, title, text FROM note_search " \
  "WHERE id = " ID "; DELETE FROM note_search WHERE id = " ID ";"
#define BV_INDEX_NEW                                                                                            \
  "INSERT INTO note_search(id, updated_at, title, text) VALUES (new.id, new.updated_at, new.title, new.text); " \
  "INSERT INTO note_fts(rowid, title, text) VALUES (new.id, new.title, new.text);"

// Each trigger first takes out what the index holds under the id, so that a
// row left behind by a writer without the triggers never fails a write.
constexpr std::array<std::pair<const char*, const char*>, 4> kTriggers = {{
    {"note_search_ai", "CREATE TRIGGER IF NOT EXISTS note_search_ai AFTER INSERT ON note BEGIN " BV_UNINDEX(
                           "new.id") " " BV_INDEX_NEW " END"},
    {"note_search_au_text",
     "CREATE TRIGGER IF NOT EXISTS note_search_au_text AFTER UPDATE OF id, title, text ON note BEGIN " BV_UNINDEX(
         "old.id") " " BV_UNINDEX("new.id") " " BV_INDEX_NEW " END"},
    {"note_search_au_time",
     "CREATE TRIGGER IF NOT EXISTS note_search_au_time AFTER UPDATE OF updated_at ON note WHEN old.id = new.id AND "
     "old.title IS new.title AND old.text IS new.text BEGIN UPDATE note_search SET updated_at = new.updated_at "
     "WHERE id = new.id; END"},
    {"note_search_ad",
     "CREATE TRIGGER IF NOT EXISTS note_search_ad AFTER DELETE ON note BEGIN " BV_UNINDEX("old.id") " END"},
}};

#undef BV_UNINDEX
#undef BV_INDEX_NEW

// Whether the engine has the full-text module with the trigram tokenizer.
bool engine_has_trigram(Db& db) {
  if (!exec_sql(db, "CREATE VIRTUAL TABLE IF NOT EXISTS temp.note_fts_probe USING fts5(x, tokenize='trigram')"))
    return false;
  (void)exec_sql(db, "DROP TABLE IF EXISTS temp.note_fts_probe");
  return true;
}

std::optional<int64_t> one_integer(Db& db, const std::string& sql) {
  auto stmt = Stmt::prepare(db, sql);
  if (!stmt) return std::nullopt;
  auto row = stmt->step();
  if (!row || !*row) return std::nullopt;
  return stmt->col_int64(0);
}

struct Tally {
  int64_t rows = -1, ids = 0, times = 0;
  bool operator==(const Tally&) const = default;
};

// The count, and the sums of the ids and change times taken modulo a prime
// (so that the integer sums never overflow), read from an index that holds
// both.
std::optional<Tally> tally(Db& db, const char* table, const char* index) {
  const std::string cols = "count(*), sum(id % 1000000007), sum(updated_at % 1000000007)";
  for (const bool hinted : {true, false}) {
    const std::string sql =
        fmt::format("SELECT {} FROM {}{}", cols, table, hinted ? fmt::format(" INDEXED BY {}", index) : "");
    auto stmt = Stmt::prepare(db, sql);
    if (!stmt) continue;
    auto row = stmt->step();
    if (!row || !*row) return std::nullopt;
    return Tally{stmt->col_int64(0), stmt->col_int64(1), stmt->col_int64(2)};
  }
  return std::nullopt;
}

bool triggers_present(Db& db) {
  std::string names;
  for (const auto& [name, _] : kTriggers) names += fmt::format("{}'{}'", names.empty() ? "" : ",", name);
  auto n = one_integer(db, fmt::format("SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND tbl_name = "
                                       "'note' AND name IN ({})",
                                       names));
  return n && *n == static_cast<int64_t>(kTriggers.size());
}

void drop_triggers(Db& db) {
  for (const auto& [name, _] : kTriggers) {
    if (auto st = exec_sql(db, fmt::format("DROP TRIGGER IF EXISTS {}", name)); !st)
      diag::print("the search trigger {} cannot be removed: {}\n", name, st.message());
  }
}

Status rebuild(Db& db) {
  auto tx = Transaction::begin(db);
  if (!tx) return tx.status();
  for (const char* sql : {"DELETE FROM note_search",
                          "INSERT INTO note_search(id, updated_at, title, text) SELECT id, updated_at, title, text "
                          "FROM note",
                          "INSERT INTO note_fts(note_fts) VALUES('rebuild')"}) {
    if (auto st = exec_sql(db, sql); !st) return st;
  }
  for (const auto& [_, sql] : kTriggers) {
    if (auto st = exec_sql(db, sql); !st) return st;
  }
  return tx->commit();
}

size_t code_points(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xc0) != 0x80;
  return n;
}

}  // namespace

void ensure_note_search(Db& db) {
  if (g_ready == &db) g_ready = nullptr;
  if (!engine_has_trigram(db)) {
    // every note write would fail on a trigger that names the missing module
    drop_triggers(db);
    diag::print("the search index is not used: this engine has no full-text module with the trigram tokenizer\n");
    return;
  }
  for (const char* sql : {kTable, kTimeIndex, kFts}) {
    if (auto st = exec_sql(db, sql); !st) {
      diag::print("the search index cannot be made: {}\n", st.message());
      return;
    }
  }
  auto notes = tally(db, "note", "idx_note_bid_pinned_starred_trash_updated_at_created_at");
  auto indexed = tally(db, "note_search", "idx_note_search_updated_at");
  if (!notes || !indexed) {
    diag::print("the search index cannot be checked\n");
    return;
  }
  if (*notes != *indexed || !triggers_present(db)) {
    if (auto st = rebuild(db); !st) {
      diag::print("the search index cannot be rebuilt: {}\n", st.message());
      return;
    }
  }
  g_ready = &db;
}

bool note_search_ready(const Db& db) { return g_ready == &db; }

SearchSource note_search_source(const Db& db, const std::string& key, size_t like, size_t placeholder, bool ordered) {
  SearchSource out;
  if (!note_search_ready(db) || key.empty()) return out;
  out.indexed = true;
  const bool trigrams = code_points(key) >= 3;
  if (trigrams) {
    std::string phrase = "\"";
    for (char c : key) {
      if (c == '"') phrase.push_back('"');
      phrase.push_back(c);
    }
    phrase.push_back('"');
    out.bounds.push_back(std::move(phrase));
  }
  // the same LIKE as on the notes' rows, on the compact copy of their texts
  const std::string decided =
      fmt::format("(note_search.title LIKE ?{0} ESCAPE '!' OR note_search.text LIKE ?{0} ESCAPE '!')", like);
  // the trigram index finds no key this short: the compact table is read
  // instead of the notes' rows
  const std::string matched = fmt::format("SELECT rowid FROM note_fts WHERE note_fts MATCH ?{}", placeholder);
  if (ordered) {
    // decided note by note as the list's order reaches it, so that a page
    // reads the compact texts of its own candidates only
    out.where = fmt::format(" {}EXISTS (SELECT 1 FROM note_search WHERE note_search.id = note.id AND {}) ",
                            trigrams ? fmt::format("note.id IN ({}) AND ", matched) : "", decided);
  } else {
    out.where = fmt::format(" note.id IN (SELECT id FROM note_search WHERE {}{}) ",
                            trigrams ? fmt::format("id IN ({}) AND ", matched) : "", decided);
  }
  return out;
}

int64_t note_search_rows(Db& db) { return one_integer(db, "SELECT count(*) FROM note_search").value_or(-1); }

}  // namespace bv
