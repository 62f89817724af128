/*
 * Turns a table description into SQL texts, starting records, checked input, bound values and
 * replies. On the way in, read_input lays checked values over a record from fresh, and
 * record_values lists them for binding; on the way out, read_row rebuilds the record and to_json
 * gives it its reply form. The SQL lists, the placeholders and the row positions share nothing but
 * the order of `columns`, so code that walks it has to keep that order.
 */
#include "models/table.h"

#include <algorithm>
#include <functional>

#include <fmt/format.h>

#include "base/diag.h"

namespace bv {

namespace {

// Works on a copy and returns it, which is why the builder methods can be const and be chained: a
// column used as a starting point stays unchanged.
Column with(Column c, const std::function<void(Column&)>& change) {
  change(c);
  return c;
}

// The starting value and the DEFAULT in the ddl are independent. Inserts made here name every
// column, so the SQL default does not come into play and a changed default has to be made in both
// places.
Column make(std::string name, ColType type, std::string ddl, json initial) {
  Column c{std::move(name), type, std::move(ddl)};
  c.initial = std::move(initial);
  return c;
}

// What a value is, for a message that must not repeat the value itself.
const char* kind_of(const json& v) {
  if (v.is_string()) return "a text";
  if (v.is_boolean()) return "a boolean";
  // Tested before is_number, which is true for integers as well.
  if (v.is_number_integer()) return "an integer";
  if (v.is_number()) return "a number";
  if (v.is_array()) return "an array";
  if (v.is_object()) return "an object";
  return "null";
}

std::string text_or_json(const json& v) { return v.is_string() ? v.get<std::string>() : dump_json(v); }

// Keeps the low half and reads it as signed: 4294967297 gives 1, and 4294967295 gives -1.
int64_t low_32_bits(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

const char* storage_class(int t) {
  switch (t) {
    case SQLITE_INTEGER: return "INTEGER";
    case SQLITE_FLOAT: return "REAL";
    case SQLITE_TEXT: return "TEXT";
    case SQLITE_BLOB: return "BLOB";
    default: return "NULL";
  }
}

// An integer read by the column's rules: its range and its low bits.
Result<int64_t> integer_of(const Column& c, const std::string& key, int64_t v) {
  // The range is tested on the full value, before wrapping, so a column with int32 set refuses
  // what low32 alone would fold.
  if (c.input.int32 && (v < INT32_MIN || v > INT32_MAX))
    return Status::error(fmt::format("{} must be a 32-bit integer", key));
  return c.input.low32 ? low_32_bits(v) : v;
}

// The stored value of one present input value, or why it breaks the rule.
Result<json> input_value(const Column& c, const std::string& key, const json& v) {
  // A kind other than Exact decides by itself and returns here; Exact goes on to the check by
  // column type.
  switch (c.input.kind) {
    case Input::Kind::AnyAsText:
      return json(text_or_json(v));
    case Input::Kind::SortKey:
      if (!v.is_string()) return Status::error(fmt::format("{} must be a text, got {}", key, kind_of(v)));
      return json(convert_time_key(v.get_ref<const std::string&>()));
    case Input::Kind::IdOrText:
    case Input::Kind::IdOrZero: {
      // A text in such a column is not refused: stored() turns an unreadable one into 0. Values
      // that are not texts go through json_to_id and can fail.
      if (v.is_string() && c.input.kind == Input::Kind::IdOrZero) return c.stored(v);
      auto id = json_to_id(v);
      if (!id) return Status::error(fmt::format("{} must be an integer or a decimal text, got {}", key, kind_of(v)));
      return json(*id);
    }
    case Input::Kind::Exact:
      break;
  }
  switch (c.type) {
    case ColType::Int64: {
      auto n = json_to_int64(v);
      if (!n) return Status::error(fmt::format("{} must be an integer, got {}", key, kind_of(v)));
      auto in_range = integer_of(c, key, *n);
      if (!in_range) return in_range.status();
      return json(*in_range);
    }
    case ColType::Text:
      if (!v.is_string()) return Status::error(fmt::format("{} must be a text, got {}", key, kind_of(v)));
      return v;
    case ColType::Bool:
      // Stricter than record_values, which also takes integers: input has to say true or false.
      if (!v.is_boolean()) return Status::error(fmt::format("{} must be a boolean, got {}", key, kind_of(v)));
      return v;
    case ColType::Real:
      if (!v.is_number()) return Status::error(fmt::format("{} must be a number, got {}", key, kind_of(v)));
      // Converted so that an integer such as 1 is kept as a floating-point value, like the rest of
      // the column.
      return json(v.get<double>());
  }
  return Status::error("unknown column type");
}

}  // namespace

// Sets the value without touching the kind of start, so it has no effect on a column marked
// new_id() or now().
Column Column::starts(json v) const { return with(*this, [&](Column& c) { c.initial = std::move(v); }); }
Column Column::new_id() const { return with(*this, [](Column& c) { c.start = Start::NewId; }); }
Column Column::now() const { return with(*this, [](Column& c) { c.start = Start::Now; }); }
// Without an argument an absent key leaves what the record already holds, normally the value from
// fresh. With one, that value is written instead, unchecked by the input rules.
Column Column::optional(std::optional<json> if_absent) const {
  return with(*this, [&](Column& c) {
    c.input.presence = Input::Presence::Optional;
    c.input.if_absent = std::move(if_absent);
  });
}
Column Column::ignored() const { return with(*this, [](Column& c) { c.input.presence = Input::Presence::Ignored; }); }
Column Column::from(std::string key) const { return with(*this, [&](Column& c) { c.input.key = std::move(key); }); }
// Only equates null with a missing key; whether that is allowed still depends on presence, so a
// required column then fails.
Column Column::null_absent() const { return with(*this, [](Column& c) { c.input.null_is_absent = true; }); }
// A zero or negative number is passed over rather than refused, so the record keeps its earlier
// value.
Column Column::positive() const { return with(*this, [](Column& c) { c.input.positive_only = true; }); }
Column Column::any_text() const { return with(*this, [](Column& c) { c.input.kind = Input::Kind::AnyAsText; }); }
Column Column::id_or_text() const { return with(*this, [](Column& c) { c.input.kind = Input::Kind::IdOrText; }); }
Column Column::id_or_zero(std::string suffix) const {
  return with(*this, [&](Column& c) {
    c.input.kind = Input::Kind::IdOrZero;
    c.input.zero_suffix = std::move(suffix);
  });
}
// Sets both directions together, because a key converted on input has to be converted back in the
// reply.
Column Column::sort_key() const {
  return with(*this, [](Column& c) {
    c.input.kind = Input::Kind::SortKey;
    c.shown.kind = Shown::Kind::SortKey;
  });
}
Column Column::int32() const { return with(*this, [](Column& c) { c.input.int32 = true; }); }
Column Column::low32() const { return with(*this, [](Column& c) { c.input.low32 = true; }); }
// An empty text always has a substitute; an unreadable one has it only with the second argument,
// and otherwise fails the whole record in to_json.
Column Column::parsed(json if_empty, std::optional<json> if_unreadable) const {
  return with(*this, [&](Column& c) {
    c.shown.kind = Shown::Kind::Parsed;
    c.shown.if_empty = std::move(if_empty);
    c.shown.if_unreadable = std::move(if_unreadable);
  });
}
Column Column::under(std::string key) const { return with(*this, [&](Column& c) { c.shown.under = std::move(key); }); }

// Also used for values that bypass read_input, such as those of an update. Values that are not
// texts, and texts of the other kinds, come back as given.
json Column::stored(const json& v) const {
  if (!v.is_string()) return v;
  const auto& text = v.get_ref<const std::string&>();
  if (input.kind == Input::Kind::SortKey) return convert_time_key(text);
  if (input.kind != Input::Kind::IdOrZero) return v;
  auto id = decimal_id(text);
  if (id) return *id;
  const std::string key = input.key.empty() ? name : input.key;
  // Names the key as the input spells it, then answers 0 so that the row can still be written.
  diag::print("{}转换失败: {}{}\n", key, id.error(), input.zero_suffix);
  return 0;
}

Column int64_col(std::string name, std::string ddl) { return make(std::move(name), ColType::Int64, std::move(ddl), 0); }
Column text_col(std::string name, std::string ddl) { return make(std::move(name), ColType::Text, std::move(ddl), ""); }
Column bool_col(std::string name, std::string ddl) { return make(std::move(name), ColType::Bool, std::move(ddl), false); }
Column real_col(std::string name, std::string ddl) { return make(std::move(name), ColType::Real, std::move(ddl), 0.0); }

std::vector<Column> join(std::initializer_list<std::vector<Column>> parts) {
  std::vector<Column> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Takes the times from the input when they are there, unlike account_record_tail, which ignores
// them. A null is not treated as absent here, so it is refused.
std::vector<Column> synced_record_tail() {
  return {
      int64_col("revhead", "INTEGER NOT NULL DEFAULT 0").optional(),
      int64_col("rev_offline", "INTEGER NOT NULL DEFAULT -1").starts(-1).optional(),
      int64_col("updated_at", "INTEGER NOT NULL").now().optional(),
      int64_col("created_at", "INTEGER NOT NULL").now().optional(),
  };
}

std::vector<Column> shared_snapshot_tail() {
  return {
      text_col("sl_type", "TEXT").starts("src"),
      text_col("srcuid", "TEXT"),
      text_col("srcid", "TEXT"),
      bool_col("readonly", "Boolean DEFAULT 0"),
      int64_col("updated", "INTEGER DEFAULT 0"),
      int64_col("created", "INTEGER DEFAULT 0"),
  };
}

// The times are always those of fresh, whatever the input says, and a null revision counts as
// absent.
std::vector<Column> account_record_tail() {
  return {
      int64_col("revhead", "INTEGER NOT NULL DEFAULT 0").optional().null_absent(),
      int64_col("rev_offline", "INTEGER NOT NULL DEFAULT -1").starts(-1).optional().null_absent(),
      int64_col("updated_at", "INTEGER NOT NULL").now().ignored(),
      int64_col("created_at", "INTEGER NOT NULL").now().ignored(),
  };
}

// An id that is absent, zero or negative leaves the drawn one; the remaining columns must be in
// the input.
std::vector<Column> history_row_head() {
  return {
      int64_col("id", "INTEGER PRIMARY KEY").new_id().optional().positive(),
      text_col("uid", "TEXT NOT NULL DEFAULT ''"),
      int64_col("rev", "INTEGER NOT NULL DEFAULT -1").starts(-1),
      text_col("cli", "TEXT NOT NULL DEFAULT ''").parsed(json::object(), json::object()),
      text_col("author", "TEXT NOT NULL DEFAULT ''"),
      int64_col("timestamp", "INTEGER NOT NULL DEFAULT 0"),
  };
}

std::string TableDesc::create_table_sql() const {
  std::string out = "CREATE TABLE IF NOT EXISTS " + table + " (\n";
  std::vector<std::string> lines;
  // Columns and constraints go into one list so that the comma rule below sees a single last line:
  // SQLite refuses a trailing comma.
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
  // One index over all the listed columns together, with the names joined: table state with
  // updated_at gives idx_state_updated_at.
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
  // SQLite numbers parameters from 1. Three columns give ?1,?2,?3, matching the order in which
  // record_values lists the values.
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

json TableDesc::fresh(bool with_id) const {
  // Drawn only when asked for, so a record made just for its defaults uses up no id. A table
  // without a generator gets 0.
  const int64_t id = with_id && ids != IdTable::None ? next_id(ids) : 0;
  // Read once, so the time columns of a new record are equal.
  const int64_t now = now_ms();
  json out = json::object();
  for (const auto& c : columns) {
    switch (c.start) {
      case Column::Start::NewId: out[c.name] = id; break;
      case Column::Start::Now: out[c.name] = now; break;
      case Column::Start::Value: out[c.name] = c.initial; break;
    }
  }
  return out;
}

// An object with room for n members. Growing it would copy every member
// (its keys are const, so they cannot move), long texts included.
static json object_for(size_t n) {
  json out = json::object();
  out.get_ref<json::object_t&>().reserve(n);
  return out;
}

// Reads by position, not by name, so the statement has to select the columns in the order of
// column_list.
Result<json> TableDesc::read_row(const Stmt& stmt) const {
  json out = object_for(columns.size());
  for (size_t i = 0; i < columns.size(); ++i) {
    const Column& c = columns[i];
    const int col = static_cast<int>(i);
    if (strict_rows) {
      const bool text = c.type == ColType::Text;
      const int want = text ? SQLITE_TEXT : c.type == ColType::Real ? SQLITE_FLOAT : SQLITE_INTEGER;
      // Checked before the value is read, because SQLite converts on reading and the storage class
      // is no longer reliable afterwards. A NULL is refused too. Booleans are expected as INTEGER.
      if (stmt.col_type(col) != want)
        return Status::error(fmt::format("column {} ({}) holds {}, expected {}", col, c.name,
                                         storage_class(stmt.col_type(col)), storage_class(want)));
    }
    switch (c.type) {
      case ColType::Int64: out[c.name] = stmt.col_int64(col); break;
      case ColType::Bool: out[c.name] = stmt.col_int64(col) != 0; break;
      case ColType::Real: out[c.name] = stmt.col_double(col); break;
      case ColType::Text: {
        std::string t = stmt.col_text(col);
        if (strict_rows && !is_valid_utf8(t))
          return Status::error(fmt::format("column {} ({}) is not valid UTF-8", col, c.name));
        out[c.name] = std::move(t);
        break;
      }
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
    // An incomplete record is refused rather than stored with NULL or a default. Extra members are
    // not looked at.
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
        // Integers are taken as well and reduced to 0 or 1, so 2 is stored as 1.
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

Result<json> TableDesc::to_json(json record, const json& added) const {
  // Copied before the loop, which moves the members out of the record; the error for an unreadable
  // text still needs it.
  const json id = record.value("id", json());
  json out = object_for(columns.size() + added_keys.size());
  for (const auto& c : columns) {
    // Moving spares a copy of long texts and is possible because the record was taken by value. A
    // missing column throws.
    json v = std::move(record.at(c.name));
    if (c.shown.kind == Shown::Kind::SortKey && v.is_string()) {
      v = convert_time_key(v.get_ref<const std::string&>());
    } else if (c.shown.kind == Shown::Kind::Parsed && v.is_string()) {
      const auto& text = v.get_ref<const std::string&>();
      // Tested before parsing, since an empty text is not JSON and would otherwise count as
      // unreadable.
      if (text.empty()) {
        v = c.shown.if_empty;
      } else if (auto parsed = parse_json(text)) {
        v = std::move(*parsed);
      } else if (c.shown.if_unreadable) {
        v = *c.shown.if_unreadable;
      } else {
        return Status::error(
            fmt::format("the {} stored in row {} is not JSON", parsed_what, dump_json(id)));
      }
    }
    if (c.shown.under.empty()) {
      out[c.name] = std::move(v);
    } else {
      // The first column of a group creates the nested object, which fixes its place in the reply;
      // later ones find it there and join it.
      json& nest = out[c.shown.under];
      if (nest.is_null())
        nest = object_for(std::count_if(columns.begin(), columns.end(),
                                        [&](const Column& o) { return o.shown.under == c.shown.under; }));
      nest[c.name] = std::move(v);
    }
    // An added key follows the column it is tied to, and appears only if the caller passed a value
    // for it.
    for (const auto& [key, after] : added_keys)
      if (after == c.name && added.contains(key)) out[key] = added.at(key);
  }
  return out;
}

// Writes into the record as it goes, so after an error the columns before the failing one may
// already be changed and the record should be dropped. Keys that match no column are ignored.
Status TableDesc::read_input(const json& element, json& record, const std::vector<std::string>& only) const {
  if (!element.is_object()) return Status::error("the record is not a JSON object");
  for (const auto& c : columns) {
    if (c.input.presence == Input::Presence::Ignored) continue;
    // An empty list means no restriction. Columns left out are not checked either, so a missing
    // required one is not reported in that pass.
    if (!only.empty() && std::find(only.begin(), only.end(), c.name) == only.end()) continue;
    const std::string key = c.input.key.empty() ? c.name : c.input.key;
    auto it = element.find(key);
    if (it == element.end() || (c.input.null_is_absent && it->is_null())) {
      if (c.input.presence == Input::Presence::Required) return Status::error(fmt::format("missing key {}", key));
      // With no substitute the record is left alone, which is how the defaults of fresh survive.
      if (c.input.if_absent) record[c.name] = *c.input.if_absent;
      continue;
    }
    auto v = input_value(c, key, *it);
    if (!v) return v.status();
    // Comes after the check of the kind, so a text in an exact integer column is still an error,
    // while an id of 0 silently keeps the drawn one.
    if (c.input.positive_only && (!v->is_number_integer() || v->get<int64_t>() <= 0)) continue;
    record[c.name] = std::move(*v);
  }
  return Status::ok();
}

// Can be repeated, as both statements do nothing when their object exists. For the same reason a
// column added to the description does not reach a table already created.
Status create_table(Db& db, const TableDesc& desc) {
  auto fail = [&](const std::string& why) {
    return Status::error(fmt::format("Create {} Table/Index Error: {}", desc.record_name, why));
  };
  if (auto st = exec_sql(db, desc.create_table_sql()); !st) return fail(st.message());
  if (auto idx = desc.create_index_sql(); !idx.empty())
    if (auto st = exec_sql(db, idx); !st) return fail(st.message());
  return Status::ok();
}

// The SQL must select the description's columns in order, as select_sql does. One row that cannot
// be read fails the whole query, and the rows before it are dropped.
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
    auto rec = desc.read_row(*stmt);
    if (!rec) return rec.status();
    out.push_back(std::move(*rec));
  }
  return out;
}

Result<std::vector<json>> select_records(Db& db, const TableDesc& desc, std::string_view filter, int32_t p_num,
                                         int32_t p_size) {
  auto clause = filter_to_sql(filter, p_num, p_size, false);
  if (!clause) return Status::error("the filter was refused: " + clause.error());
  // The clause carries placeholders and the filter's values travel separately, so they are bound
  // and do not become part of the SQL text.
  return query_records(db, desc, desc.select_sql() + clause->sql, to_sql_params(std::move(clause->params)));
}

Status exec_bound(Db& db, const std::string& sql, const std::vector<SqlValue>& values) {
  auto stmt = Stmt::prepare(db, sql);
  if (!stmt) return stmt.status();
  if (auto st = stmt->bind(values); !st) return st;
  return stmt->exec();
}

Status insert_record(Db& db, const TableDesc& desc, const json& record, std::string_view verb) {
  // The record is checked in full before a statement is prepared, so a bad one fails without
  // reaching the database.
  auto values = desc.record_values(record);
  if (!values) return values.status();
  return exec_bound(db, desc.insert_sql(verb), *values);
}

}  // namespace bv
