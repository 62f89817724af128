// The writes that the notebook and tag stores share: both keep a history
// table (notebook_revision, tag_revision) with one row per change of a
// record, made from the record as it stands after the change. Updates,
// deletes and synchronisations differ between the two stores only in their
// columns, keys and texts, which each store passes in.
//
// Threading: main thread only, on the calling module's connection.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "models/db.h"
#include "models/reply.h"
#include "models/table.h"

namespace bv {

// A record table with its history.
struct HistoryTable {
  const TableDesc& desc;
  const TableDesc& history;
  // The history row of a record as it stands.
  std::function<json(const json& row)> history_of;
};

// Writes the history rows of the records of `owner` among `ids` (row ids) and
// adds their JSON to r.data. Gives the number of failures, each printed as
// "Error: <why>"; records that cannot be read count as one.
int write_history(Db& db, const HistoryTable& t, const std::vector<int64_t>& ids, const std::string& owner,
                  Reply& r);

// insert_notebooks, insert_tags: each element is read onto a `fresh` record
// (`read` refuses what cannot be one) and inserted, then its history row is
// written. code += 2 for an element refused or not inserted, += 4 for a
// history row that failed; msg "Total Num: .., Ok Num: .., Err Num: .."; data
// the history rows written. Code 1 when the text is not a JSON array ("the
// <what>s are not a JSON array") or there is no connection.
Reply insert_with_history(Slot& slot, const HistoryTable& t, const char* what,
                                const std::function<json()>& fresh,
                                const std::function<Status(const json& el, json& rec)>& read,
                                const std::string& records_json);

// update_notebooks, update_tags: runs the filter's update with the revision
// bump, then writes the history of the listed records of `author` that it
// changed. msg "<noun> updated count <n>", code 2 per history failure; code 1
// and `failed` when the ids or the update are refused.
Reply update_with_history(Slot& slot, const HistoryTable& t, const char* noun, const char* failed,
                                const std::string& filter_with_set, const std::string& ids,
                                const std::string& author);

// ---- Deleting what nothing links to --------------------------------------
//
// Of the rows a filter selects, only the acting user's rows that nothing links
// to any more are deleted (a notebook that still holds notes, a tag that still
// has links stays), and every row the DELETE really removed gets a history row
// from its snapshot. The reply's msg is one step text per selected row, in
// their order (empty for another user's row), then `none` or `done`; data the
// history rows written. Code 1 when nothing was deleted, 2 when a history row
// failed.

struct LinkedDelete {
  HistoryTable table;
  // What links to a row; -1 when it cannot be counted.
  std::function<int32_t(Db& db, const json& row)> links;
  // The step texts: a row whose links could not be counted, one without links
  // (marked), one whose history row failed, one still linked, and the closing
  // texts when nothing or something was deleted.
  const char* count_error;
  const char* zero;
  const char* history_failed;
  const char* non_zero;
  const char* none;
  const char* done;
};

// What a synchronisation's trailing deletion needs besides the reply: whether
// the engine failed somewhere (a refusal is no failure).
struct LinkedDeleteOutcome {
  Reply reply;
  bool engine_failed = false;
};

// Runs inside the caller's transaction; each deleted row and its history row
// are one element. A filter that does not parse or holds no condition
// deletes nothing.
LinkedDeleteOutcome delete_unlinked(Transaction& tx, const LinkedDelete& how, const std::string& filter,
                                    const std::string& uid);

// delete_notebooks, delete_tags: `remove` in one transaction of the slot's
// connection. Without a connection, or when the transaction is lost, the
// reply is code 1 with `none`.
Reply delete_linked(Slot& slot, const char* none,
                    const std::function<LinkedDeleteOutcome(Transaction& tx)>& remove);

// ---- Synchronisation --------------------------------------------------------
//
// The records the server sent are upserted one by one under the acting user,
// each stored copy gets a history row, and the records the server no longer
// holds are handed to the store's delete. A record is named by `key` (bid,
// tid), which equals its `id`. Steps that fail print "<n>. Error: ..." and set
// the code to n: 1 the list, 2 an update, 3 a lookup or an insert, 4 a history
// row, 5 the read-back, 6 nothing written, 10 the delete ids, 11 a failing
// delete. msg "Total Num: .., Ok Num: .., Err Num: .."; data the stored
// records.

// One record as the server sent it; `x` is its key.
struct SyncedRecord {
  json rec;
  int64_t x = 0;
};

// A record as the server sent it, read by the table's input rules with
// these differences: `key` (bid, tid) is optional and falls back on "id",
// then 0; the record's id is its key; absent times are 0.
Result<SyncedRecord> read_synced_record(const TableDesc& desc, const char* key, const json& el);

struct SyncedRecords {
  HistoryTable table;
  const char* key;                   // "bid", "tid"
  const char* what;                  // "notebook": "notebook skipped: ..."
  std::vector<const char*> updated;  // the columns a stored copy takes from the server's
  std::function<Result<SyncedRecord>(const json& el)> read;
  std::function<json()> fresh;       // a new record with a drawn id
  const char* not_written;           // step 6's text
  const char* not_read_back;         // step 5's text
  // The store's delete of the records named in delIds (a filter on uid and
  // key), inside the synchronisation's transaction.
  std::function<LinkedDeleteOutcome(Transaction& tx, const std::string& filter)> remove;
};

Reply sync_records(Slot& slot, const SyncedRecords& how, const std::string& records_json,
                         const std::string& del_ids, const std::string& author);

}  // namespace bv
