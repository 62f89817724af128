/*
 * Writes records and their history rows through one shared set of routines, driven by the table
 * descriptions, callbacks and texts that the caller passes in. The public entry points take a
 * connection from the slot and do their work inside write_together, with a second callback that
 * rewrites the reply for a lost transaction. Inserts, deletes and synchronisations open a
 * Savepoint per element and keep it only after the history row is in, so a step that fails earlier
 * takes the record change back with it. A synchronisation upserts first, then hands the delete ids
 * to the store's own removal in the same transaction.
 */
#include "models/history_writes.h"

#include <set>

#include <fmt/format.h>

#include "base/diag.h"
#include "models/input.h"
#include "models/revision_rows.h"
#include "models/table_commands.h"
#include "models/utils.h"

namespace bv {

// The rows are read back from the table, so a history row shows the record as stored now; call
// this after the change, not before. Ids that are missing or belong to another owner simply match
// nothing and are not counted as failures.
int write_history(Db& db, const HistoryTable& t, const std::vector<int64_t>& ids, const std::string& owner,
                  Reply& r) {
  json f = json::object();
  f["$and"] = json::object();
  f["$and"]["id"] = filter_cond("$in", json(ids));
  f["$and"]["uid"] = filter_cond("$eq", owner);
  auto rows = select_records(db, t.desc, dump_json(f), -1, -1);
  if (!rows) {
    diag::print("Error: {}\n", rows.error());
    // One failed read counts as 1 however many ids were asked for, because no row was reached.
    return 1;
  }
  int failed = 0;
  for (const auto& row : *rows) {
    json rev = t.history_of(row);
    if (auto st = insert_record(db, t.history, rev); !st) {
      diag::print("Error: {}\n", st.message());
      ++failed;
      continue;
    }
    r.data.push_back(revision_row_to_json(t.history, rev));
  }
  return failed;
}

// Each element stands alone: a refused one is printed and counted while the others still go in.
// The code is a running sum, so two refused elements and one failed history row give 2 + 2 + 4 =
// 8.
Reply insert_with_history(Slot& slot, const HistoryTable& t, const char* what,
                                const std::function<json()>& fresh,
                                const std::function<Status(const json& el, json& rec)>& read,
                                const std::string& records_json) {
  Reply r;
  std::string err;
  auto parsed = parse_json(records_json, &err);
  if (!parsed || !parsed->is_array()) {
    diag::print("Error {}\n", parsed ? fmt::format("the {}s are not a JSON array", what) : err);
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
      // Nothing more can be stored once the transaction is lost, and the second callback below
      // replaces the counts gathered so far.
      if (tx.lost()) break;
      // A record and its history row are stored together or not at all.
      Savepoint element(tx);
      json rec = fresh();
      // An element that can't become a record counts as a refused row.
      Status st = read(el, rec);
      if (st) st = insert_record(**db, t.desc, rec);
      if (!st) {
        diag::print("Error: {}\n", st.message());
        ++errors;
        r.code += 2;
        continue;
      }
      // The history row is built after the insert from the same rec, so both rows describe one
      // state.
      json rev = t.history_of(rec);
      if (auto s = insert_record(**db, t.history, rev); !s) {
        diag::print("Error: {}\n", s.message());
        ++errors;
        r.code += 4;
        // Leaving the scope without keep() takes the inserted record back too, so a record never
        // stays behind without its history.
        continue;
      }
      element.keep();
      ++written;
      r.data.push_back(revision_row_to_json(t.history, rev));
    }
  }, [&](Reply& lost) {
    // Every element counts as one that was not inserted.
    lost.code = 2 * static_cast<int32_t>(parsed->size());
    // The history rows collected so far describe inserts that no longer exist.
    lost.data = json::array();
    written = 0;
    errors = parsed->size();
  });
  // Composed after the transaction because the callback above may have reset both counts: with 3
  // elements and a lost transaction it reads "Total Num: 3, Ok Num: 0, Err Num: 3".
  r.msg = fmt::format("Total Num: {}, Ok Num: {}, Err Num: {}", parsed->size(), written, errors);
  return r;
}

// The filter decides what is updated; the id list only decides which of those rows get history. If
// the update changes 1, 2 and 3 and the list holds 2, 3 and 9, the message counts 3 and history is
// written for 2 and 3 at most, provided they belong to the author.
Reply update_with_history(Slot& slot, const HistoryTable& t, const char* noun, const char* failed,
                                const std::string& filter_with_set, const std::string& ids,
                                const std::string& author) {
  Reply r;
  auto fail = [&] {
    r.code = 1;
    r.msg = failed;
    return r;
  };
  std::string why;
  // The ids are read before the connection is used, so an unreadable list leaves the table
  // untouched.
  auto id_list = input::int_array(ids, &why);
  if (!id_list) {
    diag::print("ids ({} bytes) 转换失败: {}\n", ids.size(), why);
    return fail();
  }
  auto db = slot.get();
  if (!db) return fail();
  // Starts from an empty reply so that no message, code or history row from the abandoned update
  // survives. It serves both a refused update and a lost transaction.
  auto refused = [&](Reply& out) {
    out = Reply{};
    out.code = 1;
    out.msg = failed;
  };
  write_together(**db, r, [&](Transaction&) {
    // The ids come from the statement itself, so they are the rows really changed, not the ones
    // the caller expected.
    auto changed = change_returning(**db, "UPDATE " + t.desc.table, filter_with_set, true, "Update", "id");
    if (!changed) return refused(r);
    r.msg = fmt::format("{} updated count {}", noun, changed->size());

    // History rows only for the listed records of the author that changed.
    std::set<int64_t> changed_set(changed->begin(), changed->end());
    std::vector<int64_t> targets;
    for (int64_t id : *id_list)
      if (changed_set.count(id)) targets.push_back(id);
    // Each failed history row adds 2, so three failures give code 6. The update's message stays as
    // it was set.
    if (!targets.empty()) r.code += 2 * write_history(**db, t, targets, author, r);
  }, refused);
  return r;
}

LinkedDeleteOutcome delete_unlinked(Transaction& tx, const LinkedDelete& how, const std::string& filter,
                                    const std::string& uid) {
  LinkedDeleteOutcome out;
  Reply& r = out.reply;
  Db& db = tx.db();
  auto parsed = parse_json(filter);
  // Checked before anything is selected: a filter without a condition would otherwise select the
  // whole table as targets.
  if (!parsed || !has_condition(*parsed)) {
    diag::print("Delete Error: {}\n", "the filter is unreadable or holds no condition, nothing deleted");
    r.code = 1;
    r.msg = how.none;
    return out;
  }
  // This snapshot is taken before any delete, since the history rows need column values that are
  // gone afterwards.
  auto targets = select_records(db, how.table.desc, filter, -1, -1);
  if (!targets) {
    diag::print("Delete Error: {}\n", targets.error());
    r.code = 1;
    r.msg = how.none;
    out.engine_failed = true;
    return out;
  }

  // Per target: its step text; the acting user's rows that nothing links to
  // are deleted one by one, each with its history row from its snapshot, or
  // not at all.
  std::vector<std::string> texts;
  size_t deleted = 0;
  bool history_failed = false;
  for (const auto& row : *targets) {
    // The slot is added before any check, so a row skipped below still has its empty text and the
    // texts keep the order of the rows.
    texts.emplace_back();
    if (tx.lost()) break;
    if (row.at("uid") != uid) continue;
    int32_t n = how.links(db, row);
    // A negative count means unknown, not zero, so the row stays and the failure is reported to
    // the caller.
    if (n < 0) {
      texts.back() = how.count_error;
      out.engine_failed = true;
      continue;
    }
    if (n > 0) {
      texts.back() = how.non_zero;
      continue;
    }
    texts.back() = how.zero;
    Savepoint element(tx);
    json f = json::object();
    f["$and"] = json::object();
    // The delete names the uid as well as the id, so even here only the acting user's row can
    // match.
    f["$and"]["uid"] = filter_cond("$eq", uid);
    f["$and"]["id"] = filter_cond("$eq", row.at("id"));
    auto gone = change_returning(db, "DELETE FROM " + how.table.desc.table, dump_json(f), false, "Delete", "id");
    if (!gone) {
      out.engine_failed = true;
      continue;
    }
    // No row was removed, so there is no change to record in the history.
    if (gone->empty()) continue;
    json rev = how.table.history_of(row);
    if (auto st = insert_record(db, how.table.history, rev); !st) {
      diag::print("Error: {}\n", st.message());
      texts.back() += how.history_failed;
      history_failed = true;
      // The savepoint is not kept, so the row whose history could not be written is still there
      // afterwards.
      continue;
    }
    element.keep();
    ++deleted;
    r.data.push_back(revision_row_to_json(how.table.history, rev));
  }

  for (const auto& t : texts) r.msg += t;
  // Code 1 wins over 2: when the only candidate fails at its history row, nothing was deleted and
  // the reply says so. A linked row followed by a deleted one gives the texts non_zero, zero and
  // done.
  if (deleted == 0) {
    r.msg += how.none;
    r.code = 1;
  } else {
    r.msg += how.done;
    if (history_failed) r.code = 2;
  }
  out.engine_failed = out.engine_failed || history_failed;
  return out;
}

Reply delete_linked(Slot& slot, const char* none,
                    const std::function<LinkedDeleteOutcome(Transaction& tx)>& remove) {
  Reply r;
  auto nothing = [none](Reply& out) {
    out = Reply{};
    out.code = 1;
    out.msg = none;
  };
  auto db = slot.get();
  if (!db) {
    nothing(r);
    return r;
  }
  // Only the reply is passed on; engine_failed matters to a synchronisation, which calls its
  // removal directly.
  write_together(**db, r, [&](Transaction& tx) { r = remove(tx).reply; }, nothing);
  return r;
}

// With key "bid", {"id": 7} gives bid 7 and id 7, while {"id": 7, "bid": 9} gives 9 for both,
// since the key wins when present.
Result<SyncedRecord> read_synced_record(const TableDesc& desc, const char* key, const json& el) {
  if (!el.is_object()) return Status::error("the record is not a JSON object");
  // Checked here because "id" is erased before the table's rules run, so a malformed one would
  // otherwise go unnoticed when the key is given too.
  if (auto it = el.find("id"); it != el.end() && !json_to_int64(*it)) return Status::error("id must be an integer");
  SyncedRecord s;
  s.rec = desc.fresh(false);
  // Set before the input is read, so times that were sent replace these zeros.
  s.rec["updated_at"] = s.rec["created_at"] = 0;
  // The key falls back on "id"; "id" itself is never read as given.
  json named = el;
  if (!el.contains(key)) named[key] = el.contains("id") ? el.at("id") : json(0);
  named.erase("id");
  if (auto st = desc.read_input(named, s.rec); !st) return st;
  s.x = s.rec.at(key).get<int64_t>();
  s.rec["id"] = s.x;
  return s;
}

// The records of a synchronisation, each upserted with its history row as
// one element.
void sync_elements(Transaction& tx, const SyncedRecords& how, const json& records, const std::string& author,
                   Reply& r) {
  Db& db = tx.db();
  int ok = 0, errors = 0;
  // The code is assigned, not summed, so it ends as that of the last step that failed in the whole
  // run.
  for (const auto& el : records) {
    if (tx.lost()) break;
    auto in = how.read(el);
    if (!in) {
      diag::print("Error: {}\n", fmt::format("{} skipped: {}", how.what, in.error()));
      ++errors;
      continue;
    }
    const json& rec = in->rec;
    const int64_t x = in->x;
    const std::string uid = rec.at("uid");
    // The uid comes from the sent record, so it is compared with the acting user before any
    // statement runs. A skipped record counts as an error but leaves the code alone.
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
    Savepoint element(tx);
    auto found = select_records(db, how.table.desc, dump_json(exist), -1, -1);

    bool written = false;
    if (!found) {
      diag::print("3. Error: {}\n", found.error());
      ++errors;
      r.code = 3;
    } else if (found->empty()) {
      json fresh = how.fresh();
      // The loop below copies every column of rec, its id included, over the fresh record. The
      // drawn id is held aside and put back when the key is 0 or negative, as for a record sent
      // with neither key nor id.
      const json fresh_id = fresh["id"];
      for (const auto& [k, v] : rec.items()) fresh[k] = v;
      if (x <= 0) fresh["id"] = fresh_id;
      if (auto st = insert_record(db, how.table.desc, fresh); !st) {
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
      // Columns outside this list keep their stored values, whatever the server sent for them.
      for (const char* k : how.updated) upd["$set"][k] = rec.at(k);
      int32_t n = update_rows(db, how.table.desc.table, dump_json(upd));
      if (n > 0) {
        ok += n;
        written = true;
      } else {
        diag::print("2. Error: 更新失败\n");
        ++errors;
        r.code = 2;
      }
    }
    if (!written) {
      diag::print("6. Error: {}\n", how.not_written);
      ++errors;
      r.code = 6;
      continue;
    }
    json again = json::object();
    again["$and"] = json::object();
    again["$and"]["uid"] = filter_cond("$eq", uid);
    again["$and"][how.key] = filter_cond("$eq", x);
    // The stored row is read again because it can differ from the sent one, for example in columns
    // an update left alone. Both the history row and the reply are made from it.
    auto rows = select_records(db, how.table.desc, dump_json(again), -1, -1);
    if (!rows || rows->empty()) {
      diag::print("5. Error: {}\n", how.not_read_back);
      ++errors;
      r.code = 5;
      continue;
    }
    const json& row = rows->front();
    json rev = how.table.history_of(row);
    if (auto st = insert_record(db, how.table.history, rev); !st) {
      diag::print("4. Error: {}\n", st.message());
      ++errors;
      r.code = 4;
      continue;
    }
    element.keep();
    ++ok;
    r.data.push_back(row);
  }
  r.msg = fmt::format("Total Num: {}, Ok Num: {}, Err Num: {}", records.size(), ok, errors);
}

Reply sync_records(Slot& slot, const SyncedRecords& how, const std::string& records_json,
                         const std::string& del_ids, const std::string& author) {
  Reply r;
  std::string err;
  auto parsed = parse_json(records_json, &err);
  if (parsed && !parsed->is_array()) {
    err = fmt::format("the {}s are not a JSON array", how.what);
    parsed.reset();
  }
  // An unreadable list does not end the call: the delete ids are still handled below, and this
  // message stands unless that step fails too.
  if (!parsed) {
    diag::print("1. Error: {}\n", err);
    r.code = 1;
    r.msg = fmt::format("1. Error: {}", err);
  }
  auto db = slot.get();
  if (!db) {
    diag::print("1. Error: {}\n", db.error());
    r.code = 1;
    r.msg = fmt::format("1. Error: {}", db.error());
    return r;
  }
  write_together(**db, r, [&](Transaction& tx) {
    // Upserts run before the deletes, so a record named in both lists is written first and then
    // becomes a candidate for removal.
    if (parsed) sync_elements(tx, how, *parsed, author, r);
    std::string why;
    auto dels = input::int_array(del_ids, &why);
    if (!dels) {
      diag::print("10. Error: {}\n", why);
      r.code = 10;
      r.msg = fmt::format("10. Error: {}", why);
    } else if (!dels->empty()) {
      json f = json::object();
      f["$and"] = json::object();
      f["$and"]["uid"] = filter_cond("$eq", author);
      f["$and"][how.key] = filter_cond("$in", *dels);
      auto out = how.remove(tx, dump_json(f));
      // Records refused because something still links to them stay silent; a
      // failing engine does not.
      if (out.engine_failed) {
        // A failing delete replaces the code and the totals set by the upserts, though their
        // records stay in data.
        r.code = 11;
        r.msg = fmt::format("11. Error: {}", out.reply.msg);
      }
    }
  }, [&](Reply& lost) {
    lost.data = json::array();
    // Without a readable list there are no totals to give, so the code and message already set
    // remain.
    if (!parsed) return;
    lost.code = 3;
    lost.msg = fmt::format("Total Num: {}, Ok Num: 0, Err Num: {}", parsed->size(), parsed->size());
  });
  return r;
}

}  // namespace bv
