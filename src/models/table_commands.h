// The command bodies that every table store shares: creating the table,
// counting, updating and deleting rows by filter, and inserting the records
// that are not stored yet. Each takes the module's slot, or the result of
// asking it (so that a connection that could not be opened is answered like
// any other failure), and returns the reply envelope.
//
// Threading: main thread only, on the caller's connection.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "models/db.h"
#include "models/reply.h"
#include "models/table.h"
#include "models/utils.h"

namespace bv {

// Runs a command's writes as one transaction on `db`: `body` writes and fills
// the reply, then everything is committed together. When BEGIN or COMMIT
// fails, or the engine rolled the transaction back on the way (a full disk),
// nothing is stored and `lost` turns the reply into one that says so: no
// element of a batch is then reported as stored.
void write_together(Db& db, Reply& r, const std::function<void(Transaction& tx)>& body,
                    const std::function<void(Reply& r)>& lost);

// "Total Num: <total>, Ok Num: <ok>, Err Num: <failed>", followed by ": <why>"
// when an element was not stored because the database could not store it
// (a damaged page, a full disk, an I/O error, a file opened for reading
// only): the page can then tell the user why. An element refused for its
// content (a duplicate, a bad field) keeps the plain counts.
std::string counts_msg(size_t total, size_t ok, size_t failed);

// Creates the table and its index. {0, "", data}; on failure code 1 and
// "Create <record_name> Table/Index Error: <why>".
Reply init_table_reply(const Result<Db*>& db, const TableDesc& desc, json data = json::array());

// {0, "", records}: the records the filter selects, each through `to_json`
// (as they are when unset). A failure answers no records and its reason in
// msg, printed as "Error: <why>".
Reply find_reply(const Result<Db*>& db, const TableDesc& desc, std::string_view filter, int32_t p_num,
                       int32_t p_size, const std::function<json(const json&)>& to_json = {});

// {0, "", count}; -1 and `failed` when the count cannot be made ("Count row
// Error: <why>" is printed when there is no connection).
Reply count_reply(const Result<Db*>& db, std::string_view table, std::string_view filter,
                        std::string_view failed);

// {0, "", rows changed}, with the revision bump when `bump`; `failed` goes to
// msg when fewer than `least` rows changed (-1: the update failed). `scope`
// says whether a filter without any condition group reaches every row (a
// null or empty group is refused either way).
Reply update_reply(const Result<Db*>& db, std::string_view table, std::string_view filter_with_set, bool bump,
                   std::string_view failed, int32_t least = 0, RowScope scope = RowScope::Filtered);

// {0, "", rows deleted}; -1 and `failed` when nothing could be deleted.
Reply delete_reply(const Result<Db*>& db, std::string_view table, std::string_view filter,
                         std::string_view failed);

// How an insert that skips stored records reads its elements.
struct NewRecords {
  const TableDesc& desc;
  const char* what;          // "the chats": "the chats are not a JSON array"
  const char* exists_label;  // "States": "Exists States: 5,7"
  // The columns that find a stored copy ($eq on each); the first names it in
  // the exists list.
  std::vector<std::string> key = {"id"};
  // The record's key part from an element, or why the element is refused.
  std::function<Result<json>(const json& el)> start = {};
  // Completes a record that is not stored yet (or refuses the element).
  std::function<Status(const json& el, json& rec)> finish = {};
  // The reply form of a written record; the record itself when unset.
  std::function<json(const json& rec)> to_json = {};
};

// Reads `list_json` as a JSON array and, element by element, looks the record
// up by its key: a stored copy is counted and listed, any other record is
// completed and inserted. Refused elements and failed inserts are printed as
// "Error: <why>" and counted, code 2; a text that is not an array or a missing
// connection gives code 1. data: the records written; msg "Total Num: ..,
// Ok Num: .., Err Num: .., Exists Num: .., Exists <label>: <keys>".
Reply insert_new_records(Slot& slot, const NewRecords& how, const std::string& list_json);

}  // namespace bv
