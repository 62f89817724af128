/*
 * Stores and lists rows of history tables, with the table description passed in deciding how a row
 * is read, filled and shown. Inserting takes a JSON array, writes its elements in one transaction
 * and answers the stored rows; finding runs a filter with paging. Both turn records into JSON the
 * same way.
 */
#include "models/revision_rows.h"

#include <fmt/format.h>

#include "base/diag.h"
#include "models/table_commands.h"

namespace bv {

json revision_row_to_json(const TableDesc& desc, const json& revision) {
  // Every parsed column of a history table has a form for unreadable text.
  return *desc.to_json(revision);
}

Reply insert_revision_rows(Slot& slot, const TableDesc& desc, const std::string& revisions_json) {
  Reply r;
  std::string err;
  auto parsed = parse_json(revisions_json, &err);
  if (!parsed || !parsed->is_array()) {
    diag::print("Error {}\n", parsed ? "the revisions are not a JSON array" : err);
    r.code = 1;
    return r;
  }
  auto db = slot.get();
  if (!db) {
    r.code = 1;
    r.msg = db.error();
    return r;
  }
  size_t written = 0, errors = 0;
  write_together(**db, r, [&](Transaction& tx) {
    for (const auto& el : *parsed) {
      // Once the transaction is lost, further inserts are pointless; the handler below counts the
      // whole batch as failed.
      if (tx.lost()) break;
      json rev = desc.fresh(true);
      Status st = desc.read_input(el, rev);
      if (st) st = insert_record(**db, desc, rev);
      if (!st) {
        diag::print("Error: {}\n", st.message());
        ++errors;
        r.code = 2;
        // A bad element is skipped, not fatal: with one unreadable out of three, the reply has
        // code 2, two rows and "Total Num: 3, Ok Num: 2, Err Num: 1".
        continue;
      }
      ++written;
      r.data.push_back(revision_row_to_json(desc, rev));
    }
  }, [&](Reply& lost) {
    // Rows already gathered were not kept, so they must leave the reply.
    written = 0;
    errors = parsed->size();
    lost.code = 2;
    lost.data = json::array();
  });
  r.msg = fmt::format("Total Num: {}, Ok Num: {}, Err Num: {}", parsed->size(), written, errors);
  return r;
}

Reply find_revision_rows(Slot& slot, const TableDesc& desc, std::string_view filter, int32_t p_num, int32_t p_size) {
  Reply r;
  auto db = slot.get();
  if (!db) {
    r.msg = db.error();
    return r;
  }
  auto rows = select_records(**db, desc, filter, p_num, p_size);
  if (!rows) {
    r.msg = rows.error();
    return r;
  }
  for (const auto& row : *rows) r.data.push_back(revision_row_to_json(desc, row));
  return r;
}

}  // namespace bv
