// A table described once: its columns with their DDL, how each is read and
// written, its constraints and its composite index. Creation, the column
// list, INSERT and SELECT statements, row reading into a record (a JSON object
// keyed by column name, in column order) and binding a record all come from
// the description.
//
// Threading: descriptions are constants; the functions run on the caller's
// connection, main thread only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "models/db.h"
#include "models/reply.h"
#include "models/utils.h"

namespace bv {

enum class ColType { Int64, Text, Bool, Real };

struct Column {
  std::string name;
  ColType type;
  std::string ddl;  // the definition after the name, e.g. "INTEGER PRIMARY KEY"
};

struct TableDesc {
  std::string table;
  std::string record_name;  // "Note": used in "Create Note Table/Index Error: "
  std::vector<Column> columns;
  std::vector<std::string> constraints;  // extra definition lines, e.g. "UNIQUE (uid, nid)"
  std::vector<std::string> index_columns;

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

  // The record of the current row: texts as strings, booleans as true/false.
  json read_row(const Stmt& stmt) const;
  // The record's values in column order; a missing or mistyped field fails.
  Result<std::vector<SqlValue>> record_values(const json& record) const;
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
