#include "models/table_commands.h"

#include "models/diag.h"
#include "models/utils.h"

namespace bv {

namespace {

std::string number_reply(int32_t n, std::string_view failed, int32_t least) {
  Reply r;
  r.data = n;
  if (n < least) r.msg = std::string(failed);
  return reply_to_json(r);
}

}  // namespace

std::string init_table_reply(const Result<Db*>& db, const TableDesc& desc, json data) {
  Reply r;
  r.data = std::move(data);
  Status st = db ? create_table(**db, desc)
                 : Status::error(fmt::format("Create {} Table/Index Error: {}", desc.record_name, db.error()));
  if (!st) {
    r.code = 1;
    r.msg = st.message();
  }
  return reply_to_json(r);
}

std::string count_reply(const Result<Db*>& db, std::string_view table, std::string_view filter,
                        std::string_view failed) {
  if (!db) diag::print("Count row Error: {}\n", db.error());
  return number_reply(db ? count_rows(**db, table, filter) : -1, failed, 0);
}

std::string update_reply(const Result<Db*>& db, std::string_view table, std::string_view filter_with_set, bool bump,
                         std::string_view failed, int32_t least) {
  if (!db) diag::print("Update Error: {}\n", db.error());
  int32_t n = -1;
  if (db) n = bump ? update_rows(**db, table, filter_with_set) : update_rows_no_bump(**db, table, filter_with_set);
  return number_reply(n, failed, least);
}

std::string delete_reply(const Result<Db*>& db, std::string_view table, std::string_view filter,
                         std::string_view failed) {
  if (!db) diag::print("Delete Error: {}\n", db.error());
  return number_reply(db ? delete_rows(**db, table, filter) : -1, failed, 0);
}

}  // namespace bv
