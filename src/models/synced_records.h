// The synchronisation that the notebook and tag stores share: the records the
// server sent are upserted one by one under the acting user, each stored copy
// gets a history row, and the records the server no longer holds are handed
// to the store's delete.
//
// A record is named by `key` (bid, tid), which equals its `id`. Steps that
// fail print "<n>. Error: ..." and set the code to n: 1 the list, 2 an update,
// 3 a lookup or an insert, 4 a history row, 5 the read-back, 6 nothing
// written, 10 the delete ids, 11 a failing delete. msg "Total Num: .., Ok
// Num: .., Err Num: .."; data the stored records.
//
// Threading: main thread only, on the calling module's connection.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "models/db.h"
#include "models/linked_delete.h"
#include "models/reply.h"
#include "models/table.h"

namespace bv {

// One record as the server sent it; `x` is its key.
struct SyncedRecord {
  json rec;
  int64_t x = 0;
};

struct SyncedRecords {
  const TableDesc& desc;
  const char* key;                   // "bid", "tid"
  const char* what;                  // "notebook": "notebook skipped: ..."
  std::vector<const char*> updated;  // the columns a stored copy takes from the server's
  std::function<Result<SyncedRecord>(const json& el)> read;
  std::function<json()> fresh;       // a new record with a drawn id
  const TableDesc& history;
  std::function<json(const json& row)> history_of;
  const char* not_written;           // step 6's text
  const char* not_read_back;         // step 5's text
  // The store's delete of the records named in delIds (a filter on uid and key).
  std::function<LinkedDeleteOutcome(const std::string& filter)> remove;
};

std::string sync_records(Slot& slot, const SyncedRecords& how, const std::string& records_json,
                         const std::string& del_ids, const std::string& author);

}  // namespace bv
