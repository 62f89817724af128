/*
 * Carries out the commands on stored note revisions, using one connection slot and the shared
 * table description. An insert handles its elements one at a time, counting successes and
 * failures, and groups the writes in a transaction. Finding and deleting pass the filter on to the
 * shared table helpers.
 */
#include "models/note_revisions.h"

#include <fmt/format.h>

#include "base/diag.h"
#include "models/note_records.h"
#include "models/snowflake.h"
#include "models/table_commands.h"
#include "models/utils.h"

namespace bv {

namespace {

Slot& slot() {
  static Slot s("note_revisions");
  return s;
}

}  // namespace

Reply init_table_note_revision(const std::string& db_dir, const std::string& is_pro) {
  return init_table_reply(slot().get_for_init(db_dir, is_pro), note_revision_table());
}

Reply insert_note_revisions(const std::string& revisions_json) {
  Reply r;
  std::string err;
  auto parsed = parse_json(revisions_json, &err);
  if (!parsed || !parsed->is_array()) {
    diag::print("Error {}\n", parsed ? std::string("revisionsJson is not an array") : err);
    r.code = 1;
    return r;
  }
  size_t ok = 0, failed = 0;
  // Also called without a connection: each element then fails with the reason in why, so the
  // counts still add up to the total.
  auto element = [&](const json& el, Db* db, const std::string& why) {
    // The defaults go in first; read_input then works on that record.
    json rec = note_revision_table().fresh(true);
    Status st = db ? note_revision_table().read_input(el, rec) : Status::error(why);
    if (st) st = insert_record(*db, note_revision_table(), rec);
    if (!st) {
      diag::print("Error: {}\n", st.message());
      ++failed;
      // One bad element does not stop the others: code 2 stands beside the rows that were written.
      r.code = 2;
      return;
    }
    ++ok;
    r.data.push_back(note_revision_to_json(rec));
  };
  auto db = slot().get();
  if (!db) {
    for (const auto& el : *parsed) element(el, nullptr, db.error());
  } else {
    write_together(**db, r, [&](Transaction& tx) {
      for (const auto& el : *parsed) {
        // Once the transaction is lost, further inserts would no longer belong to it.
        if (tx.lost()) break;
        element(el, *db, "");
      }
    }, [&](Reply& lost) {
      // Rows counted earlier went with the transaction, so the tally is rewritten: three elements
      // report "Ok Num: 0, Err Num: 3", with no data.
      ok = 0;
      failed = parsed->size();
      lost.code = 2;
      lost.data = json::array();
    });
  }
  r.msg = fmt::format("Total Num: {}, Ok Num: {}, Err Num: {}", parsed->size(), ok, failed);
  return r;
}

Reply find_note_revisions(const std::string& filter, int32_t p_num, int32_t p_size) {
  Reply r;
  auto db = slot().get();
  // A missing connection becomes a failed result, so both failures share the branch below.
  auto rows = db ? select_records(**db, note_revision_table(), filter, p_num, p_size)
                 : Result<std::vector<json>>(db.status());
  if (!rows) {
    diag::print("Error: {}\n", rows.error());
    r.msg = "Error: " + rows.error();
    return r;
  }
  for (const json& rec : *rows) r.data.push_back(note_revision_to_json(rec));
  return r;
}

Reply delete_note_revisions(const std::string& filter) {
  return delete_reply(slot().get(), "note_revision", filter, "No note revision deleted, please check log");
}

Reply new_note_revision_id() {
  Reply r;
  // Comes from the generator alone; no connection is used and no row written.
  r.data = next_id(IdTable::NoteRevision);
  return r;
}

}  // namespace bv
