/*
 * Stores settings as plain text rows, described once in sys_code_table and handled by the shared
 * table commands. Inserting is done here: the elements go through the column rules one by one
 * inside a single transaction, and a refused one is counted without stopping the rest. Rows are
 * answered as stored, with no conversion on the way out.
 */
#include "models/sys_codes.h"

#include <fmt/format.h>

#include "base/diag.h"
#include "models/snowflake.h"
#include "models/table_commands.h"
#include "models/utils.h"

namespace bv {

namespace {

Slot& slot() {
  static Slot s("sys_codes");
  return s;
}

}  // namespace

// An absent value is stored as the text null, and one that is not a text as its JSON text, so
// {"a":1} becomes the text {"a":1}. Times in the input are ignored in favour of the current time.
const TableDesc& sys_code_table() {
  static const TableDesc desc{
      .table = "sys_code",
      .record_name = "SysCode",
      .columns =
          {
              int64_col("id", "INTEGER PRIMARY KEY").new_id().optional().positive(),
              text_col("uid", "TEXT NOT NULL DEFAULT \"\""),
              text_col("key", "TEXT NOT NULL"),
              text_col("value", "TEXT NOT NULL").optional("null").any_text(),
              int64_col("updated_at", "INTEGER NOT NULL").now().ignored(),
              int64_col("created_at", "INTEGER NOT NULL").now().ignored(),
          },
      .constraints = {"UNIQUE (uid, key)"},
      .index_columns = {"key"},
      .ids = IdTable::SysCode,
  };
  return desc;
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
      // Once the transaction is gone no further element is tried, and the handler below settles
      // the counts.
      if (tx.lost()) break;
      // A new record for each element, so nothing carries over from the one before and each has
      // its own id.
      json code = sys_code_table().fresh(true);
      Status st = sys_code_table().read_input(el, code);
      if (st) st = insert_record(**db, sys_code_table(), code);
      if (!st) {
        diag::print("Error: {}\n", st.message());
        ++failed;
        r.code = 2;
        continue;
      }
      ++ok;
      // Moved only after the insert has read it; the reply then shows the drawn id and the times.
      r.data.push_back(std::move(code));
    }
  }, [&](Reply& lost) {
    // Rows counted as inserted did not last. With 5 elements of which 3 had gone in, the summary
    // becomes Ok Num 0, Err Num 5.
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
  // A missing connection is wrapped as a failed read, so one check below covers both failures.
  auto rows = db ? select_records(**db, sys_code_table(), filter, p_num, p_size) : Result<std::vector<json>>(db.status());
  if (!rows) {
    r.msg = "Error: " + rows.error();
    return r;
  }
  for (auto& c : *rows) r.data.push_back(std::move(c));
  return r;
}

Reply update_sys_codes(const std::string& filter_with_set) {
  return update_reply(slot().get(), "sys_code", filter_with_set, false, "No sys_code updated, please check log", 1);
}

Reply delete_sys_codes(const std::string& filter) {
  return delete_reply(slot().get(), "sys_code", filter, "No sys_code deleted, please check log");
}

}  // namespace bv
