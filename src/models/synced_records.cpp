/*
 * Upserts the server's records one at a time, adds a history row for each stored copy, then passes
 * the delete ids to the store's own delete. It opens no transaction around the loop, so a record
 * that fails leaves the earlier ones stored. The delete step runs even when the list was
 * unreadable or no connection opened. The reply keeps the code of the last failing step, and a
 * failing delete step also replaces the summary in msg.
 */
#include "models/synced_records.h"

#include <fmt/format.h>

#include "models/diag.h"
#include "models/input.h"
#include "models/utils.h"

namespace bv {

std::string sync_records(Slot& slot, const SyncedRecords& how, const std::string& records_json,
                         const std::string& del_ids, const std::string& author) {
  Reply r;
  std::string err;
  auto parsed = parse_json(records_json, &err);
  // Declared ahead of the branches so that the condition of the second can open it and the third
  // can use it.
  Result<Db*> db = Status::error("not opened");
  if (!parsed || !parsed->is_array()) {
    // A text that did parse left err empty, so the wrong shape needs its own reason.
    if (parsed) err = fmt::format("the {}s are not a JSON array", how.what);
    diag::print("1. Error: {}\n", err);
    r.code = 1;
    r.msg = fmt::format("1. Error: {}", err);
  } else if (db = slot.get(); !db) {
    diag::print("1. Error: {}\n", db.error());
    r.code = 1;
    r.msg = fmt::format("1. Error: {}", db.error());
  } else {
    // Both count steps, not records: an insert with its history row adds 2 to ok, and a refused
    // insert adds 2 to errors, at steps 3 and 6.
    int ok = 0, errors = 0;
    for (const auto& el : *parsed) {
      auto in = how.read(el);
      if (!in) {
        diag::print("Error: {}\n", fmt::format("{} skipped: {}", how.what, in.error()));
        ++errors;
        continue;
      }
      const json& rec = in->rec;
      const int64_t x = in->x;
      // The reader has to supply uid as a text; at() and the conversion throw otherwise.
      const std::string uid = rec.at("uid");
      // Checked before the lookup, so a record of another user causes no read or write. The code
      // stays as it was.
      if (uid != author) {
        diag::print("Error: {}\n", fmt::format("{} {} skipped: it belongs to another user", how.what, x));
        ++errors;
        continue;
      }
      json exist = json::object();
      exist["$and"] = json::object();
      exist["$and"]["id"] = filter_cond("$eq", x);
      exist["$and"]["uid"] = filter_cond("$eq", uid);
      exist["$and"][how.key] = filter_cond("$eq", x);
      auto found = select_records(**db, how.desc, dump_json(exist), -1, -1);

      bool written = false;
      if (!found) {
        diag::print("3. Error: {}\n", found.error());
        ++errors;
        r.code = 3;
      } else if (found->empty()) {
        json fresh = how.fresh();
        // Set aside because the copy below overwrites it with the server's id. It is put back when
        // the key is zero or negative.
        const json fresh_id = fresh["id"];
        for (const auto& [k, v] : rec.items()) fresh[k] = v;
        if (x <= 0) fresh["id"] = fresh_id;
        if (auto st = insert_record(**db, how.desc, fresh); !st) {
          diag::print("3. Error: {}\n", st.message());
          ++errors;
          r.code = 3;
        } else {
          ++ok;
          written = true;
        }
      } else {
        json upd = exist;
        upd["$set"] = json::object();
        // Just the listed columns are overwritten; the rest of the stored row stays. A listed
        // column that the reader left out throws.
        for (const char* k : how.updated) upd["$set"][k] = rec.at(k);
        int32_t n = update_rows(**db, how.desc.table, dump_json(upd));
        if (n > 0) {
          ok += n;
          written = true;
        } else {
          diag::print("2. Error: 更新失败\n");
          ++errors;
          r.code = 2;
        }
      }
      // A failed lookup, insert or update all end here; the lines printed before tell them apart.
      if (!written) {
        diag::print("6. Error: {}\n", how.not_written);
        ++errors;
        r.code = 6;
        continue;
      }
      // Looked up without the id, since a record with x <= 0 was stored under a drawn one. Reading
      // the row back gives the history and the reply the columns an update did not touch.
      json again = json::object();
      again["$and"] = json::object();
      again["$and"]["uid"] = filter_cond("$eq", uid);
      again["$and"][how.key] = filter_cond("$eq", x);
      auto rows = select_records(**db, how.desc, dump_json(again), -1, -1);
      if (!rows || rows->empty()) {
        diag::print("5. Error: {}\n", how.not_read_back);
        ++errors;
        r.code = 5;
        continue;
      }
      const json& row = rows->front();
      json rev = how.history_of(row);
      if (auto st = insert_record(**db, how.history, rev); !st) {
        diag::print("4. Error: {}\n", st.message());
        ++errors;
        r.code = 4;
        continue;
      }
      ++ok;
      r.data.push_back(row);
    }
    r.msg = fmt::format("Total Num: {}, Ok Num: {}, Err Num: {}", parsed->size(), ok, errors);
  }

  std::string why;
  auto dels = input::int_array(del_ids, &why);
  if (!dels) {
    diag::print("10. Error: {}\n", why);
    r.code = 10;
    r.msg = fmt::format("10. Error: {}", why);
  } else if (!dels->empty()) {
    json f = json::object();
    f["$and"] = json::object();
    // Limits the delete to the author's own records, whatever ids the list names.
    f["$and"]["uid"] = filter_cond("$eq", author);
    f["$and"][how.key] = filter_cond("$in", *dels);
    auto out = how.remove(dump_json(f));
    // Records refused because something still links to them stay silent; a
    // failing engine does not.
    if (out.engine_failed) {
      r.code = 11;
      r.msg = fmt::format("11. Error: {}", out.reply.msg);
    }
  }
  return reply_to_json(r);
}

}  // namespace bv
