#include "models/table.h"

#include <fmt/format.h>

namespace bv {

std::string TableDesc::create_table_sql() const {
  std::string out = "CREATE TABLE IF NOT EXISTS " + table + " (\n";
  std::vector<std::string> lines;
  for (const auto& c : columns) lines.push_back(c.name + " " + c.ddl);
  for (const auto& c : constraints) lines.push_back(c);
  for (size_t i = 0; i < lines.size(); ++i) {
    out += std::string(16, ' ') + lines[i];
    if (i + 1 < lines.size()) out += ",";
    out += "\n";
  }
  out += std::string(12, ' ') + ")";
  return out;
}

std::string TableDesc::create_index_sql() const {
  if (index_columns.empty()) return {};
  std::string name = "idx_" + table, cols;
  for (const auto& c : index_columns) {
    name += "_" + c;
    if (!cols.empty()) cols += ",";
    cols += c;
  }
  return "CREATE INDEX IF NOT EXISTS " + name + " ON " + table + " (" + cols + ");";
}

std::string TableDesc::column_list() const {
  std::string out;
  for (const auto& c : columns) {
    if (!out.empty()) out += ",";
    out += c.name;
  }
  return out;
}

std::string TableDesc::select_sql() const { return "SELECT " + column_list() + " FROM " + table; }

std::string TableDesc::insert_sql(std::string_view verb) const {
  std::string marks;
  for (size_t i = 1; i <= columns.size(); ++i) {
    if (i > 1) marks += ",";
    marks += fmt::format("?{}", i);
  }
  return fmt::format("{} INTO {} ({}) VALUES ({})", verb, table, column_list(), marks);
}

int TableDesc::column_index(std::string_view name) const {
  for (size_t i = 0; i < columns.size(); ++i)
    if (columns[i].name == name) return static_cast<int>(i);
  return -1;
}

json TableDesc::read_row(const Stmt& stmt) const {
  json out = json::object();
  for (size_t i = 0; i < columns.size(); ++i) {
    int col = static_cast<int>(i);
    switch (columns[i].type) {
      case ColType::Int64: out[columns[i].name] = stmt.col_int64(col); break;
      case ColType::Bool: out[columns[i].name] = stmt.col_int64(col) != 0; break;
      case ColType::Real: out[columns[i].name] = stmt.col_double(col); break;
      case ColType::Text: out[columns[i].name] = stmt.col_text(col); break;
    }
  }
  return out;
}

Result<std::vector<SqlValue>> TableDesc::record_values(const json& record) const {
  if (!record.is_object()) return Status::error("a record must be an object");
  std::vector<SqlValue> out;
  out.reserve(columns.size());
  for (const auto& c : columns) {
    auto it = record.find(c.name);
    if (it == record.end()) return Status::error(fmt::format("missing field {}", c.name));
    const json& v = *it;
    switch (c.type) {
      case ColType::Int64: {
        auto id = json_to_int64(v);
        if (!id) return Status::error(fmt::format("field {} must be an integer", c.name));
        out.push_back(SqlValue::integer(*id));
        break;
      }
      case ColType::Bool:
        if (v.is_boolean()) out.push_back(SqlValue::integer(v.get<bool>() ? 1 : 0));
        else if (v.is_number_integer()) out.push_back(SqlValue::integer(v.get<int64_t>() != 0 ? 1 : 0));
        else return Status::error(fmt::format("field {} must be a boolean", c.name));
        break;
      case ColType::Real:
        if (!v.is_number()) return Status::error(fmt::format("field {} must be a number", c.name));
        out.push_back(SqlValue::real(v.get<double>()));
        break;
      case ColType::Text:
        if (!v.is_string()) return Status::error(fmt::format("field {} must be a text", c.name));
        out.push_back(SqlValue::text(v.get<std::string>()));
        break;
    }
  }
  return out;
}

Status create_table(Db& db, const TableDesc& desc) {
  auto fail = [&](const std::string& why) {
    return Status::error(fmt::format("Create {} Table/Index Error: {}", desc.record_name, why));
  };
  if (auto st = exec_sql(db, desc.create_table_sql()); !st) return fail(st.message());
  if (auto idx = desc.create_index_sql(); !idx.empty())
    if (auto st = exec_sql(db, idx); !st) return fail(st.message());
  return Status::ok();
}

Result<std::vector<json>> query_records(Db& db, const TableDesc& desc, const std::string& sql,
                                        const std::vector<SqlValue>& values) {
  auto stmt = Stmt::prepare(db, sql);
  if (!stmt) return stmt.status();
  if (auto st = stmt->bind(values); !st) return st;
  std::vector<json> out;
  for (;;) {
    auto row = stmt->step();
    if (!row) return row.status();
    if (!*row) break;
    out.push_back(desc.read_row(*stmt));
  }
  return out;
}

Result<std::vector<json>> select_records(Db& db, const TableDesc& desc, std::string_view filter, int32_t p_num,
                                         int32_t p_size) {
  auto clause = filter_to_sql(filter, p_num, p_size, false);
  if (!clause) return Status::error("the filter was refused: " + clause.error());
  return query_records(db, desc, desc.select_sql() + clause->sql, to_sql_params(std::move(clause->params)));
}

Status exec_bound(Db& db, const std::string& sql, const std::vector<SqlValue>& values) {
  auto stmt = Stmt::prepare(db, sql);
  if (!stmt) return stmt.status();
  if (auto st = stmt->bind(values); !st) return st;
  return stmt->exec();
}

Status insert_record(Db& db, const TableDesc& desc, const json& record, std::string_view verb) {
  auto values = desc.record_values(record);
  if (!values) return values.status();
  return exec_bound(db, desc.insert_sql(verb), *values);
}

}  // namespace bv
