/*
 * Turns the outcome of table operations into reply envelopes. The single-statement commands accept
 * a connection that failed to open: counting, updating and deleting then yield -1, which
 * number_reply pairs with the caller's failure text, while creating and finding put the reason
 * itself in msg. Batches go through write_together, which clears the last failure, begins a
 * transaction, runs the body and commits. with_reason and counts_msg both read that last failure,
 * so it must still be the one of the current command.
 */
#include "models/table_commands.h"

#include "base/diag.h"
#include "models/db_health.h"
#include "models/utils.h"

namespace bv {

namespace {

// With `least` 0 only a negative count gets the failure text, so 0 rows is a success; with `least`
// 1 a count of 0 gets it too. data carries the number either way.
Reply number_reply(int32_t n, std::string_view failed, int32_t least) {
  Reply r;
  r.data = n;
  if (n < least) r.msg = std::string(failed);
  return r;
}

}  // namespace

std::string counts_msg(size_t total, size_t ok, size_t failed) {
  std::string msg = fmt::format("Total Num: {}, Ok Num: {}, Err Num: {}", total, ok, failed);
  const std::string& why = last_failure();
  if (failed == 0 || why.empty()) return msg;
  // The reason is kept as text, so it is compared with SQLite's own wording for each code. One
  // element of three lost to a full disk ends in "Err Num: 1: database or disk is full"; a
  // constraint failure matches none of the four.
  for (int code : {SQLITE_CORRUPT, SQLITE_FULL, SQLITE_IOERR, SQLITE_READONLY}) {
    if (why == sqlite3_errstr(code)) return msg + ": " + why;
  }
  return msg;
}

void write_together(Db& db, Reply& r, const std::function<void(Transaction& tx)>& body,
                    const std::function<void(Reply& r)>& lost) {
  // A reason left by an earlier command would otherwise be appended to this reply.
  clear_last_failure();
  // A reply whose text asks to check the log also names the database's
  // reason (a full disk, an I/O error, a read-only file), so the page can
  // tell a storage failure from a refused change.
  auto with_reason = [](Reply& out) {
    static constexpr std::string_view kCheckLog = "please check log";
    const std::string& why = last_failure();
    // The length comes first because sizes are unsigned: for a shorter msg the subtraction below
    // would wrap, and compare throws on a start past the end.
    if (why.empty() || out.msg.size() < kCheckLog.size() ||
        out.msg.compare(out.msg.size() - kCheckLog.size(), kCheckLog.size(), kCheckLog) != 0)
      return;
    out.msg += ": " + why;
  };
  auto tx = Transaction::begin(db);
  // A failed BEGIN skips the body and takes the same path as a failed COMMIT.
  Status st = tx ? Status::ok() : tx.status();
  if (tx) {
    body(*tx);
    st = tx->commit();
  }
  if (st) return with_reason(r);
  diag::print("Error: nothing of this command was stored: {}\n", st.message());
  // `lost` runs before with_reason because it may replace the msg whose ending is examined.
  lost(r);
  with_reason(r);
}

Reply init_table_reply(const Result<Db*>& db, const TableDesc& desc, json data) {
  Reply r;
  r.data = std::move(data);
  Status st = db ? create_table(**db, desc)
                 : Status::error(fmt::format("Create {} Table/Index Error: {}", desc.record_name, db.error()));
  // Past this test db holds a connection, since a missing one gave an error status; the read-only
  // branch relies on that.
  if (!st) {
    r.code = 1;
    r.msg = st.message();
  } else if (is_read_only(**db)) {
    r.msg = fmt::format("{}: opened for reading only", kReadOnlyText);
  }
  return r;
}

Reply find_reply(const Result<Db*>& db, const TableDesc& desc, std::string_view filter, int32_t p_num,
                       int32_t p_size, const std::function<json(const json&)>& to_json) {
  Reply r;
  // A missing connection becomes a failed row result, so both failures share the branch below.
  auto rows = db ? select_records(**db, desc, filter, p_num, p_size) : Result<std::vector<json>>(db.status());
  if (!rows) {
    diag::print("Error: {}\n", rows.error());
    r.msg = rows.error();
    return r;
  }
  for (auto& row : *rows) r.data.push_back(to_json ? to_json(row) : std::move(row));
  return r;
}

Reply count_reply(const Result<Db*>& db, std::string_view table, std::string_view filter,
                        std::string_view failed) {
  if (!db) diag::print("Count row Error: {}\n", db.error());
  return number_reply(db ? count_rows(**db, table, filter) : -1, failed, 0);
}

Reply update_reply(const Result<Db*>& db, std::string_view table, std::string_view filter_with_set, bool bump,
                   std::string_view failed, int32_t least, RowScope scope) {
  if (!db) diag::print("Update Error: {}\n", db.error());
  // Stays -1 without a connection, which is below any `least` from 0 up.
  int32_t n = -1;
  if (db) {
    n = bump ? update_rows(**db, table, filter_with_set, scope) : update_rows_no_bump(**db, table, filter_with_set);
  }
  return number_reply(n, failed, least);
}

Reply delete_reply(const Result<Db*>& db, std::string_view table, std::string_view filter,
                         std::string_view failed) {
  if (!db) diag::print("Delete Error: {}\n", db.error());
  return number_reply(db ? delete_rows(**db, table, filter) : -1, failed, 0);
}

Reply insert_new_records(Slot& slot, const NewRecords& how, const std::string& list_json) {
  Reply r;
  std::string err;
  auto parsed = parse_json(list_json, &err);
  if (!parsed || !parsed->is_array()) {
    diag::print("Error {}\n", parsed ? fmt::format("{} are not a JSON array", how.what) : err);
    r.code = 1;
    return r;
  }
  auto db = slot.get();
  if (!db) {
    diag::print("Error: {}\n", db.error());
    r.code = 1;
    r.msg = db.error();
    return r;
  }

  size_t written = 0, errors = 0, found = 0;
  std::string found_list;
  auto refuse = [&](const std::string& why) {
    diag::print("Error: {}\n", why);
    ++errors;
    r.code = 2;
  };
  write_together(**db, r, [&](Transaction& tx) {
    for (const json& el : *parsed) {
      // Once the engine has rolled back, the connection is in autocommit mode and further inserts
      // would be stored one by one, outside the batch.
      if (tx.lost()) break;
      auto rec = how.start(el);
      if (!rec) {
        refuse(rec.error());
        continue;
      }
      json lookup = json::object();
      // A key of uid and nid gives {"$and":{"uid":{"$eq":1},"nid":{"$eq":2}}}.
      for (const auto& k : how.key) lookup["$and"][k]["$eq"] = (*rec)[k];
      // The lookup sees rows this transaction has already inserted, so a second element with the
      // same key is listed as existing.
      auto rows = select_records(**db, how.desc, dump_json(lookup), -1, -1);
      if (!rows) {
        refuse(rows.error());
        continue;
      }
      if (!rows->empty()) {
        for (const json& row : *rows) {
          const json& name = row[how.key.front()];
          ++found;
          found_list += (name.is_string() ? name.get<std::string>() : dump_json(name)) + ",";
        }
        continue;
      }
      // Completion waits until the lookup found nothing, so stored records never reach `finish`.
      if (auto st = how.finish(el, *rec); !st) {
        refuse(st.message());
        continue;
      }
      if (auto st = insert_record(**db, how.desc, *rec); !st) {
        refuse(st.message());
        continue;
      }
      ++written;
      // The record may be moved from only because its insert is done.
      r.data.push_back(how.to_json ? how.to_json(*rec) : std::move(*rec));
    }
  }, [&](Reply& lost) {
    // Every record that was written counts as one that failed.
    errors += written;
    written = 0;
    lost.code = 2;
    lost.data = json::array();
  });
  if (!found_list.empty()) found_list.pop_back();
  // Built after the transaction has ended, when the counts are final: two written records and one
  // existing, then a failed COMMIT, give Ok Num: 0, Err Num: 2, Exists Num: 1.
  r.msg = fmt::format("Total Num: {}, Ok Num: {}, Err Num: {}, Exists Num: {}, Exists {}: {}", parsed->size(), written,
                      errors, found, how.exists_label, found_list);
  return r;
}

}  // namespace bv
