#include "models/cli.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "base/diag.h"
#include "models/snowflake.h"
#include "models/table_commands.h"

namespace bv {

const TableDesc& cli_table() {
  static const TableDesc desc{
      .table = "cli",
      .record_name = "Cli",
      .columns =
          {
              int64_col("id", "INTEGER PRIMARY KEY"),
              text_col("uid", "TEXT NOT NULL DEFAULT \"\""),
              text_col("cli", "TEXT").parsed(json::object(), std::nullopt),
              int64_col("updated_at", "INTEGER NOT NULL"),
              int64_col("created_at", "INTEGER NOT NULL"),
          },
      .index_columns = {"updated_at"},
      .parsed_what = "operation",
  };
  return desc;
}

namespace {

// The slot and the INSERT prepared on its connection; the statement goes
// before the connection at exit.
struct CliStore {
  Slot slot{"cli"};
  std::unique_ptr<Stmt> insert;
};
CliStore& store() {
  static CliStore s;
  return s;
}

// The log's id generator. Its clock runs ahead of the system clock by
// `offset_ms_` whenever that is needed to stay past the newest stored id: a
// clock that went back since that row was written cannot hand out an id at
// or below it. The shifted clock still ticks, so the generator never waits
// for the system clock to catch up.
class CliIds {
 public:
  int64_t next() {
    std::lock_guard<std::mutex> lock(mu_);
    return sf_.next_id();
  }
  // Makes every later id larger than `id`.
  void raise_above(int64_t id) {
    if (id <= 0) return;
    const int64_t need = decode_snowflake(id).millis + 1;
    if (need - Snowflake::kEpoch >= (int64_t{1} << 41)) {
      diag::print("Error: the log id {} leaves no larger id to issue\n", id);
      return;
    }
    std::lock_guard<std::mutex> lock(mu_);
    const int64_t now = now_ms();
    if (now + offset_ms_ < need) offset_ms_ = need - now;
  }
  bool seeded = false;  // main thread only

 private:
  std::mutex mu_;
  int64_t offset_ms_ = 0;  // guarded by mu_
  // Called by next_id() under mu_.
  Snowflake sf_{static_cast<int64_t>(IdTable::Cli), 0, [this] { return now_ms() + offset_ms_; }};
};
CliIds& ids() {
  static CliIds g;
  return g;
}

// Raises the generator past the newest stored id, once per process.
Status seed_ids(Db& db) {
  auto stmt = Stmt::prepare(db, "SELECT MAX(id) FROM cli");
  if (!stmt) return stmt.status();
  auto row = stmt->step();
  if (!row) return row.status();
  if (*row && stmt->col_type(0) == SQLITE_INTEGER) ids().raise_above(stmt->col_int64(0));
  ids().seeded = true;
  return Status::ok();
}

Result<Stmt*> insert_stmt(Db& db) {
  auto& s = store();
  // A statement of a connection the slot no longer holds (its file was moved
  // aside) is made again on the current one.
  if (s.insert && sqlite3_db_handle(s.insert->handle()) != db.handle()) s.insert.reset();
  if (!s.insert) {
    auto st = Stmt::prepare(db, cli_table().insert_sql());
    if (!st) return st.status();
    s.insert = std::make_unique<Stmt>(std::move(*st));
  }
  return s.insert.get();
}

// The `cli` text of one element. A text must be empty or JSON, so that every
// stored row reads back; values that are not operations store the empty text.
Result<std::string> element_cli(const json& el) {
  auto it = el.find("cli");
  if (it == el.end() || it->is_null()) {
    diag::write("Not Allowed: It's null\n");
    return std::string();
  }
  const json& v = *it;
  if (v.is_string()) {
    const auto& text = v.get_ref<const std::string&>();
    if (!text.empty() && !parse_json(text)) return Status::error("cli is a text that is not JSON");
    return text;
  }
  if (v.is_object()) return dump_json(v);
  if (v.is_boolean()) diag::print("Not Allowed: It's a boolean: {}\n", v.get<bool>());
  else if (v.is_number()) diag::print("Not Allowed: It's a number: {}\n", dump_json(v));
  else if (v.is_array()) diag::write("Not Allowed: It's an array\n");
  return std::string();
}

// The record to insert, or why the element cannot be one.
Result<json> element_record(const json& el) {
  if (!el.is_object()) return Status::error("an element must be an object");
  int64_t id = 0;
  if (auto it = el.find("id"); it != el.end()) {
    auto v = json_to_int64(*it);
    if (!v) return Status::error("id must be an integer");
    id = *v;
  }
  auto uid = el.find("uid");
  if (uid == el.end() || !uid->is_string()) return Status::error("uid must be a text");
  auto cli = element_cli(el);
  if (!cli) return cli.status();
  const int64_t now = now_ms();
  json rec = json::object();
  rec["id"] = id > 0 ? id : new_cli_id();
  rec["uid"] = uid->get<std::string>();
  rec["cli"] = std::move(*cli);
  rec["updated_at"] = now;
  rec["created_at"] = now;
  return rec;
}

Reply find_failure(const std::string& why) {
  Reply r;
  r.msg = "Error: " + why;
  return r;
}

}  // namespace

int64_t new_cli_id() { return ids().next(); }

Result<json> append_cli(Db& db, const std::string& uid, const std::string& cli) {
  json el = json::object();
  el["uid"] = uid;
  auto parsed = parse_json(cli);
  el["cli"] = parsed && parsed->is_object() ? std::move(*parsed) : json(cli);
  if (!ids().seeded) {
    if (auto st = seed_ids(db); !st) return st;
  }
  auto rec = element_record(el);
  if (!rec) return rec.status();
  if (auto st = insert_record(db, cli_table(), *rec); !st) return st;
  ids().raise_above(rec->at("id").get<int64_t>());
  return cli_to_json(*rec);
}

Result<json> cli_to_json(const json& row) { return cli_table().to_json(row); }

Reply init_table_cli(const std::string& db_dir, const std::string& is_pro) {
  Reply r;
  auto db = store().slot.get_for_init(db_dir, is_pro);
  if (!db) {
    r.code = 1;
    r.msg = "Create Cli Table/Index Error: " + db.error();
    return r;
  }
  if (auto st = create_table(**db, cli_table()); !st) {
    r.code = 1;
    r.msg = st.message();
    return r;
  }
  if (auto st = seed_ids(**db); !st) {
    r.code = 1;
    r.msg = "Create Cli Table/Index Error: " + st.message();
  }
  return r;
}

Reply insert_clis(const std::string& clis_json) {
  Reply r;
  std::string err;
  auto parsed = parse_json(clis_json, &err);
  if (!parsed || !parsed->is_array()) {
    diag::print("Error {}\n", parsed ? std::string("clisJson is not an array") : err);
    r.code = 1;
    return r;
  }
  const size_t total = parsed->size();
  size_t ok = 0, failed = 0;
  auto fail = [&](const std::string& why) {
    diag::print("Error: {}\n", why);
    ++failed;
    r.code = 2;
  };
  auto db = store().slot.get();
  if (!db) {
    for (size_t i = 0; i < total; ++i) fail(db.error());
  } else {
    if (!ids().seeded) (void)seed_ids(**db);  // without the table every insert below fails anyway
    write_together(**db, r, [&](Transaction& tx) {
      for (const auto& el : *parsed) {
        if (tx.lost()) break;
        auto rec = element_record(el);
        if (!rec) {
          fail(rec.error());
          continue;
        }
        auto stmt = insert_stmt(**db);
        if (!stmt) {
          fail(stmt.error());
          continue;
        }
        (void)(*stmt)->reset();  // clears a previous failure; its error was reported then
        auto values = cli_table().record_values(*rec);
        Status st = values ? (*stmt)->bind(*values) : values.status();
        if (st) st = (*stmt)->exec();
        (void)(*stmt)->reset();
        if (!st) {
          fail(st.message());
          continue;
        }
        ok += static_cast<size_t>(sqlite3_changes((*db)->handle()));
        ids().raise_above(rec->at("id").get<int64_t>());
        auto row = cli_to_json(*rec);
        r.data.push_back(row ? std::move(*row) : json(nullptr));
      }
    }, [&](Reply& lost) {
      ok = 0;
      failed = total;
      lost.code = 2;
      lost.data = json::array();
    });
  }
  r.msg = fmt::format("Total Num: {}, Ok Num: {}, Err Num: {}", total, ok, failed);
  return r;
}

Reply find_clis(const std::string& filter, int32_t p_num, int32_t p_size) {
  auto db = store().slot.get();
  if (!db) return find_failure(db.error());
  auto rows = select_records(**db, cli_table(), filter, p_num, p_size);
  if (!rows) {
    diag::print("Error: {}\n", rows.error());
    return find_failure(rows.error());
  }
  Reply r;
  for (const auto& row : *rows) {
    auto out = cli_to_json(row);
    if (!out) {
      diag::print("Error: {}\n", out.error());
      return find_failure(out.error());
    }
    r.data.push_back(std::move(*out));
  }
  return r;
}

Reply delete_clis(const std::string& filter) {
  return delete_reply(store().slot.get(), "cli", filter, "No cli deleted, please check log");
}

}  // namespace bv
