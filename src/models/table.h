// A table described once. Each column says how it is declared, how it is
// read and bound, what a fresh record holds in it, how it shows in the
// record's JSON form and how an input element gives it. Creation, the column
// list, INSERT and SELECT statements, row reading into a record (a JSON
// object keyed by column name, in column order), binding a record, fresh
// records, the JSON form and the input readers all come from the description.
//
// A record's JSON form is its columns in order, except where a column says
// otherwise: a text column holding JSON shows the parsed value, with a fixed
// form for the empty text and for one that does not parse; a sort key shows
// in the page's spelling; columns may nest under one key ("atext": {"text",
// "attribs"}); keys the store adds (a note's "tags") stand after a named
// column.
//
// An input element is a JSON object. By default every column is required
// with its column's kind: an integer is a JSON number without fraction or
// exponent within 64 bits signed, a text a JSON string, a boolean true or
// false, and a present null is of the wrong kind. A column may be optional
// (absent keeps the fresh value or takes a given one), not read at all, read
// from another key, or read by a looser rule (any value as text, an id given
// as decimal text, a 32-bit range, the low 32 bits).
//
// Threading: descriptions are constants; the functions run on the caller's
// connection, main thread only.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/db.h"
#include "models/reply.h"
#include "models/snowflake.h"
#include "models/utils.h"

namespace bv {

enum class ColType { Int64, Text, Bool, Real };

// How a stored value shows in the record's JSON form.
struct Shown {
  enum class Kind { Value, Parsed, SortKey } kind = Kind::Value;
  json if_empty;                      // Parsed: the form of the empty text
  std::optional<json> if_unreadable;  // Parsed: the form of a text that is not JSON; none: the record fails
  std::string under;                  // the key it nests under; empty: at the top
};

// How an input element gives a column.
struct Input {
  enum class Presence { Required, Optional, Ignored } presence = Presence::Required;
  enum class Kind {
    Exact,      // the column's own kind
    AnyAsText,  // a text as it is, any other value as its compact JSON text
    IdOrText,   // an integer, or a decimal text of one
    IdOrZero,   // the same, but a text that is not one gives 0 (and a line)
    SortKey,    // a text, stored in the other spelling of a time key
  } kind = Kind::Exact;
  std::string key;                 // the element's key; the column name when empty
  std::optional<json> if_absent;   // Optional: the value of a missing key; none: the fresh value stays
  bool null_is_absent = false;     // a present null counts as missing
  bool positive_only = false;      // the value replaces the fresh one only when above 0 (given ids)
  bool int32 = false;              // an integer must fit 32 bits signed
  bool low32 = false;              // an integer keeps its low 32 bits, read as signed
  std::string zero_suffix;         // IdOrZero: ends the line printed for a text that gives 0
};

struct Column {
  std::string name;
  ColType type;
  std::string ddl;  // the definition after the name, e.g. "INTEGER PRIMARY KEY"
  // A fresh record's value: `initial`, the record's new id, or now.
  enum class Start { Value, NewId, Now } start = Start::Value;
  json initial = nullptr;  // 0, "", false or 0.0 by type unless set
  Shown shown = {};
  Input input = {};

  // The description's vocabulary, one change each.
  Column starts(json v) const;
  Column new_id() const;
  Column now() const;
  Column optional(std::optional<json> if_absent = std::nullopt) const;
  Column ignored() const;
  Column from(std::string key) const;
  Column null_absent() const;
  Column positive() const;
  Column any_text() const;
  Column id_or_text() const;
  Column id_or_zero(std::string suffix = "") const;
  Column sort_key() const;
  Column int32() const;
  Column low32() const;
  Column parsed(json if_empty, std::optional<json> if_unreadable) const;
  Column under(std::string key) const;

  // The stored form of a value written to the column (a "$set" of an
  // update): a sort key in its other spelling, an IdOrZero text as its id;
  // any other value as it is.
  json stored(const json& v) const;
};

Column int64_col(std::string name, std::string ddl);
Column text_col(std::string name, std::string ddl);
Column bool_col(std::string name, std::string ddl);
Column real_col(std::string name, std::string ddl);

// Column lists joined in order.
std::vector<Column> join(std::initializer_list<std::vector<Column>> parts);

// The columns a synchronised record (note, notebook, tag) ends with:
// revhead, rev_offline (-1 when new), updated_at and created_at (now when
// new), all optional in its input.
std::vector<Column> synced_record_tail();

// The columns the snapshot of a shared record (note, notebook) ends with in
// its history row: sl_type ("src" when new), srcuid, srcid, readonly, updated,
// created.
std::vector<Column> shared_snapshot_tail();

// The columns an account's own record (state, profile) ends with: revhead and
// rev_offline (-1 when new), optional in its input with null as absent, and
// updated_at and created_at, now when new and never read from input.
std::vector<Column> account_record_tail();

// The columns a history row starts with: id (drawn, or a given one above 0),
// uid, rev (-1 when new), cli (the operation's text, parsed in the JSON form),
// author, timestamp.
std::vector<Column> history_row_head();

struct TableDesc {
  std::string table;
  std::string record_name;  // "Note": used in "Create Note Table/Index Error: "
  std::vector<Column> columns;
  std::vector<std::string> constraints = {};  // extra definition lines, e.g. "UNIQUE (uid, nid)"
  std::vector<std::string> index_columns = {};
  IdTable ids = IdTable::None;  // the generator of NewId columns
  // Rows must hold each column's own storage class (no NULL, no conversion).
  bool strict_rows = false;
  // Keys the store adds to the JSON form, each after the named column.
  std::vector<std::pair<std::string, std::string>> added_keys = {};
  // What a Parsed column that cannot be shown holds, for its message.
  std::string parsed_what = "value";

  // "CREATE TABLE IF NOT EXISTS t (\n" + 16-blank lines joined ",\n" + "\n" + 12 blanks + ")".
  std::string create_table_sql() const;
  // "CREATE INDEX IF NOT EXISTS idx_t_a_b ON t (a,b);"; empty without index columns.
  std::string create_index_sql() const;
  // "id,uid,...".
  std::string column_list() const;
  // "SELECT <columns> FROM t".
  std::string select_sql() const;
  // "INSERT INTO t (<columns>) VALUES (?1,...,?N)"; `verb` may be "INSERT OR REPLACE".
  std::string insert_sql(std::string_view verb = "INSERT") const;

  // A record with every column's starting value; NewId columns share one id
  // drawn from the table's generator when `with_id`, else 0.
  json fresh(bool with_id) const;
  // The record of the current row: texts as strings, booleans as true/false.
  // With strict_rows a value of another storage class, or a text that is not
  // UTF-8, fails naming its position.
  Result<json> read_row(const Stmt& stmt) const;
  // The record's values in column order; a missing or mistyped field fails.
  Result<std::vector<SqlValue>> record_values(const json& record) const;
  // The record's JSON form, with the store's added keys from `added`. A
  // record handed over (moved in) gives up its texts rather than copying them.
  Result<json> to_json(json record, const json& added = json::object()) const;
  // Reads the columns of an input element into `record` (a fresh one) by
  // their rules; `only`, when given, names the columns to read. A value that
  // breaks a rule fails with a message naming its key, never its value.
  Status read_input(const json& element, json& record, const std::vector<std::string>& only = {}) const;
  // The index of a column, or -1.
  int column_index(std::string_view name) const;
};

// Runs the table and index statements; the failure text is
// "Create <record_name> Table/Index Error: <reason>".
Status create_table(Db& db, const TableDesc& desc);

// SELECT of the description's columns with the filter's clause, mapped to
// records. A refused filter is a failure (callers answer an empty list).
Result<std::vector<json>> select_records(Db& db, const TableDesc& desc, std::string_view filter, int32_t p_num,
                                         int32_t p_size);

// Runs `sql` with `values` bound and maps every row.
Result<std::vector<json>> query_records(Db& db, const TableDesc& desc, const std::string& sql,
                                        const std::vector<SqlValue>& values);

// INSERT of one record.
Status insert_record(Db& db, const TableDesc& desc, const json& record, std::string_view verb = "INSERT");

// Runs one statement with values bound, to its end.
Status exec_bound(Db& db, const std::string& sql, const std::vector<SqlValue>& values);

}  // namespace bv
