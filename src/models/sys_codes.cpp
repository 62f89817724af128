#include "models/sys_codes.h"

#include <fmt/format.h>

#include "base/diag.h"
#include "models/input.h"
#include "models/snowflake.h"
#include "models/table_commands.h"
#include "models/utils.h"

namespace bv {

namespace {

Slot& slot() {
  static Slot s("sys_codes");
  return s;
}

// One element of codesJson: {"id"?, "uid", "key", "value"?}.
Result<SysCode> read_code(const json& el) {
  if (!el.is_object()) return Status::error("a sys_code must be an object");
  SysCode c = new_sys_code(true);
  int64_t id = 0;
  if (auto st = input::read_int(el, "id", false, &id); !st) return st;
  if (id > 0) c.id = id;
  for (auto [name, field] : {std::pair{"uid", &c.uid}, std::pair{"key", &c.key}})
    if (auto st = input::read_text(el, name, true, field); !st) return st;
  c.value = "null";
  (void)input::read_text_or_json(el, "value", false, &c.value);
  return c;
}

}  // namespace

const TableDesc& sys_code_table() {
  static const TableDesc desc{
      "sys_code",
      "SysCode",
      {{"id", ColType::Int64, "INTEGER PRIMARY KEY"},
       {"uid", ColType::Text, "TEXT NOT NULL DEFAULT \"\""},
       {"key", ColType::Text, "TEXT NOT NULL"},
       {"value", ColType::Text, "TEXT NOT NULL"},
       {"updated_at", ColType::Int64, "INTEGER NOT NULL"},
       {"created_at", ColType::Int64, "INTEGER NOT NULL"}},
      {"UNIQUE (uid, key)"},
      {"key"},
  };
  return desc;
}

SysCode new_sys_code(bool with_id) {
  SysCode c;
  if (with_id) c.id = next_id(IdTable::SysCode);
  c.updated_at = c.created_at = now_ms();
  return c;
}

Result<std::vector<SysCode>> select_sys_codes(Db& db, std::string_view filter, int32_t p_num, int32_t p_size) {
  auto clause = filter_to_sql(filter, p_num, p_size, false);
  if (!clause) return Status::error("the filter was refused: " + clause.error());
  auto stmt = Stmt::prepare(db, sys_code_table().select_sql() + clause->sql);
  if (!stmt) return stmt.status();
  if (auto st = stmt->bind(to_sql_params(std::move(clause->params))); !st) return st;
  std::vector<SysCode> out;
  for (;;) {
    auto row = stmt->step();
    if (!row) return row.status();
    if (!*row) break;
    out.push_back({stmt->col_int64(0), stmt->col_text(1), stmt->col_text(2), stmt->col_text(3), stmt->col_int64(4),
                   stmt->col_int64(5)});
  }
  return out;
}

json sys_code_to_json(const SysCode& c) {
  json out = json::object();
  out["id"] = c.id;
  out["uid"] = c.uid;
  out["key"] = c.key;
  out["value"] = c.value;
  out["updated_at"] = c.updated_at;
  out["created_at"] = c.created_at;
  return out;
}

Reply init_table_sys_code(const std::string& db_dir, const std::string& is_pro) {
  return init_table_reply(slot().get_for_init(db_dir, is_pro), sys_code_table());
}

Reply insert_sys_codes(const std::string& codes_json) {
  Reply r;
  std::string err;
  auto list = parse_json(codes_json, &err);
  if (!list || !list->is_array()) {
    diag::print("Error {}\n", list ? "the sys_codes must be a JSON array" : err);
    r.code = 1;
    return r;
  }
  auto db = slot().get();
  if (!db) {
    r.code = 1;
    r.msg = "Error: " + db.error();
    return r;
  }
  size_t ok = 0, failed = 0;
  write_together(**db, r, [&](Transaction& tx) {
    for (const auto& el : *list) {
      if (tx.lost()) break;
      auto code = read_code(el);
      Status st = code ? exec_bound(**db, sys_code_table().insert_sql(),
                                    {SqlValue::integer(code->id), SqlValue::text(code->uid), SqlValue::text(code->key),
                                     SqlValue::text(code->value), SqlValue::integer(code->updated_at),
                                     SqlValue::integer(code->created_at)})
                       : code.status();
      if (!st) {
        diag::print("Error: {}\n", st.message());
        ++failed;
        r.code = 2;
        continue;
      }
      ++ok;
      r.data.push_back(sys_code_to_json(*code));
    }
  }, [&](Reply& lost) {
    ok = 0;
    failed = list->size();
    lost.code = 2;
    lost.data = json::array();
  });
  r.msg = fmt::format("Total Num: {}, Ok Num: {}, Err Num: {}", list->size(), ok, failed);
  return r;
}

Reply find_sys_codes(const std::string& filter, int32_t p_num, int32_t p_size) {
  Reply r;
  auto db = slot().get();
  auto rows = db ? select_sys_codes(**db, filter, p_num, p_size) : Result<std::vector<SysCode>>(db.status());
  if (!rows) {
    r.msg = "Error: " + rows.error();
    return r;
  }
  for (const auto& c : *rows) r.data.push_back(sys_code_to_json(c));
  return r;
}

Reply update_sys_codes(const std::string& filter_with_set) {
  return update_reply(slot().get(), "sys_code", filter_with_set, false, "No sys_code updated, please check log", 1);
}

Reply delete_sys_codes(const std::string& filter) {
  return delete_reply(slot().get(), "sys_code", filter, "No sys_code deleted, please check log");
}

}  // namespace bv
