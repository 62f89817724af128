/*
 * Translates JSON filters into SQLite clauses and runs counts, updates and deletes with them.
 * filter_to_sql parses the text and joins the SET, WHERE, ORDER BY and LIMIT parts with one list
 * of parameters. Values travel as numbered placeholders, while column names are pasted into the
 * SQL after is_plain_identifier has passed them. The order of parameters must match the numbering
 * throughout: SET comes first and WHERE counts on from it. The runners log a failure and answer it
 * as -1, a failed Result or a reply with a message.
 */
#include "models/utils.h"

#include <array>

#include "base/diag.h"
#include "models/snowflake.h"

namespace bv {

// A column name cannot be bound as a parameter, so this check stands between a filter and the SQL
// text. note_tag2 passes; an empty name, 2a and a.b are refused.
bool is_plain_identifier(std::string_view name) {
  if (name.empty()) return false;
  auto alpha = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (!alpha(name[0])) return false;
  for (char c : name.substr(1))
    if (!alpha(c) && !(c >= '0' && c <= '9')) return false;
  return true;
}

namespace {

Status refuse_name(std::string_view name) {
  // Written as a JSON string, so quotes and control characters in the name appear escaped in the
  // message.
  return Status::error(fmt::format("column name {} is not a plain identifier", dump_json(json(std::string(name)))));
}

// A value bound to a placeholder is a number, a text or a boolean. A null or
// a nested value is refused: dropped from the parameters, it would move every
// later value onto the wrong placeholder.
Status refuse_unbindable(const json& v, const std::string& what) {
  if (v.is_null()) return Status::error(fmt::format("{} is null", what));
  if (v.is_array() || v.is_object() || v.is_binary())
    return Status::error(fmt::format("{} must be a number, a text or a boolean", what));
  return Status::ok();
}

// {"$set": {"title": "x", "tags": [1,2]}} -> " SET title = ?1, tags = ?2,
// revhead = revhead + 1, updated_at = <now>" with "x" and the text "[1,2]".
Result<SqlClause> set_to_sql(const json& filter, bool bump_revhead) {
  SqlClause out;
  if (!filter.is_object() || !filter.contains("$set")) return out;
  const json& set = filter.at("$set");
  if (set.is_null()) return out;
  if (!set.is_object()) return Status::error("\"$set\" must be an object");
  out.sql = " SET ";
  bool first = true, has_revhead = false, has_updated = false;
  for (const auto& [col, v] : set.items()) {
    if (!is_plain_identifier(col)) return refuse_name(col);
    if (!first) out.sql += ", ";
    first = false;
    if (v.is_null()) return Status::error(fmt::format("the value of {} in \"$set\" is null", col));
    // Arrays and objects are stored as their JSON text; plain values keep their type.
    out.params.emplace_back(v.is_array() || v.is_object() ? ParamValue(dump_json(v)) : ParamValue(v));
    // The value is already in the list, so its size is the placeholder number: the first column
    // gets ?1.
    out.sql += fmt::format("{} = ?{}", col, out.params.size());
    has_revhead |= col == "revhead";
    has_updated |= col == "updated_at";
  }
  if (!first) {
    // A caller that sets revhead or updated_at itself keeps its own value, and the automatic
    // assignment is left out.
    if (bump_revhead && !has_revhead) out.sql += ", revhead = revhead + 1";
    // The time is written as a literal, so it takes no placeholder and does not shift the numbers
    // that WHERE continues from.
    if (!has_updated) out.sql += fmt::format(", updated_at = {}", now_ms());
  }
  return out;
}

}  // namespace

// Makes a "contains" pattern in which the user's own wildcards are literal: 50%_a! becomes
// %50!%!_a!!%. It works only together with ESCAPE '!' in the statement. An empty operand gives %%,
// which matches every text.
std::string like_pattern(const std::string& operand) {
  std::string out = "%";
  for (char c : operand) {
    if (c == '!' || c == '%' || c == '_') out.push_back('!');
    out.push_back(c);
  }
  out.push_back('%');
  return out;
}

namespace {

// SQLite reads column names without regard to ASCII case: "UID" is uid.
bool is_uid(std::string_view col) {
  // Setting bit 0x20 turns an ASCII capital into its small letter, so U (0x55) compares as u
  // (0x75).
  return col.size() == 3 && (col[0] | 0x20) == 'u' && (col[1] | 0x20) == 'i' && (col[2] | 0x20) == 'd';
}

bool names_uid(const json& group) {
  if (!group.is_object()) return false;
  for (const auto& [col, cond] : group.items())
    if (is_uid(col)) return true;
  return false;
}

}  // namespace

// {"$and": {"uid": {"$eq": 7}, "trash": {"$eq": false}}} -> " WHERE ( uid = ?1
// AND trash = ?2 ) "; {"$or": {"bid": {"$in": [1, 2]}}} -> " WHERE ( bid IN
// (?1,?2) ) "; a null operand skips its column. {"$or": null}, {"$and": {}}
// and a group whose every column is skipped are refused.
//
// A condition on uid is the account's scope, so it never vanishes: a uid
// without a known operator or with a null operand, a uid OR-ed with another
// column, or a uid in an "$and" that the "$or" beside it hides refuses the
// filter instead of reaching every account's rows.
Result<SqlClause> where_to_sql(const json& filter, uint64_t start_index) {
  // start_index is the number of placeholders already in use: after a $set with two values the
  // first condition here is ?3.
  SqlClause out;
  if (!filter.is_object()) return out;
  const char* conj;
  const json* conds;
  if (filter.contains("$or")) {
    conj = "OR";
    conds = &filter.at("$or");
  } else if (filter.contains("$and")) {
    conj = "AND";
    conds = &filter.at("$and");
  } else {
    // Having no group at all is not an error and gives an empty clause. Whether that may reach the
    // whole table is for the caller to decide, as run_change does with its scope.
    return out;
  }
  const char* group = conj[0] == 'O' ? "$or" : "$and";
  if (conj[0] == 'O' && filter.contains("$and") && names_uid(filter.at("$and")))
    return Status::error("the condition on uid in \"$and\" would be hidden by \"$or\"");
  if (conj[0] == 'O' && names_uid(*conds) && conds->size() > 1)
    return Status::error("a condition on uid in \"$or\" beside other columns does not scope the rows");
  // A group that reads as empty is refused: "no condition" would reach every row.
  if (conds->is_null()) return Status::error(fmt::format("\"{}\" is null: a condition group needs a condition", group));
  if (!conds->is_object()) return Status::error(fmt::format("\"{}\" must be an object", group));

  static constexpr std::array<std::pair<const char*, const char*>, 7> kOps = {{
      {"$eq", " = "}, {"$ne", " <> "}, {"$like", " LIKE "}, {"$in", " IN "},
      {"$nin", " NOT IN "}, {"$gt", " > "}, {"$lt", " < "},
  }};
  uint64_t counter = start_index;
  bool first = true;
  out.sql = " WHERE (";
  for (const auto& [col, cond] : conds->items()) {
    if (!cond.is_object()) return Status::error(fmt::format("the condition of {} must be an object", col));
    const std::pair<const char*, const char*>* op = nullptr;
    // The first operator in the order of kOps wins, and others in the same condition are not read:
    // {"$lt": 5, "$gt": 1} yields only the $gt comparison.
    for (const auto& candidate : kOps) {
      if (cond.contains(candidate.first)) {
        op = &candidate;
        break;
      }
    }
    if (!op) {
      if (is_uid(col)) return Status::error(fmt::format("the condition of {} holds no known operator", col));
      // Columns other than uid are passed over here; if that leaves nothing, the check after the
      // loop refuses the group.
      continue;
    }
    const json& operand = cond.at(op->first);
    if (operand.is_null()) {
      if (is_uid(col)) return Status::error(fmt::format("the operand of \"{}\" of {} is null", op->first, col));
      continue;
    }
    const std::string_view name = op->first;
    if (name == "$like" && !operand.is_string()) return Status::error("\"$like\" takes a text");
    if ((name == "$in" || name == "$nin") && !operand.is_array())
      return Status::error(fmt::format("\"{}\" takes an array", name));
    if (!is_plain_identifier(col)) return refuse_name(col);
    if (name == "$in" || name == "$nin") {
      for (const auto& el : operand)
        if (auto st = refuse_unbindable(el, fmt::format("an element of \"{}\" of {}", name, col)); !st) return st;
    } else if (auto st = refuse_unbindable(operand, fmt::format("the operand of \"{}\" of {}", name, col)); !st) {
      return st;
    }

    // Each condition starts and ends with a space, so the bare AND or OR fits between two of them.
    if (!first) out.sql += conj;
    first = false;
    out.sql += " " + col + op->second;
    if (name == "$in" || name == "$nin") {
      // An empty array gives IN (), which SQLite accepts: $in then matches no row and $nin matches
      // every row.
      out.sql += "(";
      bool first_el = true;
      for (const auto& el : operand) {
        if (!first_el) out.sql += ",";
        first_el = false;
        // Number and value are added together, one for one, which keeps placeholder ?n on the nth
        // parameter of the whole statement.
        out.sql += fmt::format("?{}", ++counter);
        out.params.emplace_back(el);
      }
      out.sql += ")";
    } else if (name == "$like") {
      out.sql += fmt::format("?{} ESCAPE '!'", ++counter);
      out.params.emplace_back(like_pattern(operand.get<std::string>()));
    } else {
      out.sql += fmt::format("?{}", ++counter);
      out.params.emplace_back(operand);
    }
    out.sql += " ";
  }
  // Still first means that every column was skipped and the text is an unfinished WHERE (.
  if (first) return Status::error(fmt::format("\"{}\" holds no condition", group));
  out.sql += ") ";
  return out;
}

// {"$sort": [{"pinned": "$desc"}, {"updated_at": "$asc"}]} -> " ORDER BY
// pinned DESC, updated_at ASC"; anything but exactly "$asc" sorts descending.
Result<std::string> sort_to_sql(const json& filter) {
  // A missing, empty or non-array $sort means no ordering, not a failure.
  if (!filter.is_object() || !filter.contains("$sort")) return std::string();
  const json& sort = filter.at("$sort");
  if (!sort.is_array() || sort.empty()) return std::string();
  std::string out = " ORDER BY ";
  bool first = true;
  // The array's order is the sort priority: later columns only break ties left by earlier ones.
  for (const auto& el : sort) {
    if (!el.is_object()) return Status::error("a \"$sort\" element must be an object");
    for (const auto& [col, dir] : el.items()) {
      if (!is_plain_identifier(col)) return refuse_name(col);
      if (!first) out += ", ";
      first = false;
      out += col;
      out += dir.is_string() && dir.get_ref<const std::string&>() == "$asc" ? " ASC" : " DESC";
    }
  }
  return out;
}

// Pages count from 0: page 2 of size 20 gives LIMIT 40,20. A negative page or a size below 1 gives
// no limit, which is what the callers passing -1, -1 want. The product is taken in 64 bits because
// page 100000 of size 50000 starts at row 5000000000, beyond 32 bits.
std::string page_to_sql(int32_t p_num, int32_t p_size) {
  if (p_num < 0 || p_size <= 0) return {};
  return fmt::format(" LIMIT {},{}", static_cast<int64_t>(p_num) * p_size, p_size);
}

Result<SqlClause> filter_to_sql(std::string_view filter, int32_t p_num, int32_t p_size, bool bump_revhead) {
  std::string err;
  auto parsed = parse_json(filter, &err);
  if (!parsed) {
    diag::print("Error {}\n", err);
    return Status::error(err);
  }
  auto set = set_to_sql(*parsed, bump_revhead);
  if (!set) {
    diag::print("Error {}\n", set.error());
    return set.status();
  }
  // Numbering continues after the SET values: {"$set": {"rank": 1}, "$and": {"id": {"$eq": 5}}}
  // gives rank = ?1 and id = ?2.
  auto where = where_to_sql(*parsed, set->params.size());
  if (!where) {
    diag::print("Error {}\n", where.error());
    return where.status();
  }
  auto sort = sort_to_sql(*parsed);
  if (!sort) {
    diag::print("Error {}\n", sort.error());
    return sort.status();
  }
  SqlClause out = std::move(*set);
  // SQL requires the clauses in this order, and the WHERE parameters are appended behind those of
  // SET to agree with their numbers.
  out.sql += where->sql + *sort + page_to_sql(p_num, p_size);
  for (auto& p : where->params) out.params.push_back(std::move(p));
  return out;
}

// Turns each parameter into one SQLite value at the same position; booleans become 1 or 0.
std::vector<SqlValue> to_sql_params(std::vector<ParamValue> params) {
  std::vector<SqlValue> out;
  out.reserve(params.size());
  for (auto& p : params) {
    if (auto* i = std::get_if<int32_t>(&p)) out.push_back(SqlValue::integer(*i));
    else if (auto* l = std::get_if<int64_t>(&p)) out.push_back(SqlValue::integer(*l));
    else if (auto* s = std::get_if<std::string>(&p)) out.push_back(SqlValue::text(std::move(*s)));
    else if (auto* d = std::get_if<double>(&p)) out.push_back(SqlValue::real(*d));
    else if (auto* b = std::get_if<bool>(&p)) out.push_back(SqlValue::integer(*b ? 1 : 0));
    else {
      const json& j = std::get<json>(p);
      // The unsigned test comes before the integer test, since is_number_integer is true for
      // unsigned numbers as well. The last branch adds no value and would shift the later ones, so
      // nulls and nested values are dealt with earlier, by set_to_sql and refuse_unbindable.
      if (j.is_boolean()) out.push_back(SqlValue::integer(j.get<bool>() ? 1 : 0));
      else if (j.is_number_unsigned()) {
        auto u = j.get<uint64_t>();
        // SQLite integers are signed 64-bit, so 9223372036854775808 and above are bound as a real
        // and may lose digits.
        if (u <= static_cast<uint64_t>(INT64_MAX)) out.push_back(SqlValue::integer(static_cast<int64_t>(u)));
        else out.push_back(SqlValue::real(static_cast<double>(u)));
      } else if (j.is_number_integer()) out.push_back(SqlValue::integer(j.get<int64_t>()));
      else if (j.is_number_float()) out.push_back(SqlValue::real(j.get<double>()));
      else if (j.is_string()) out.push_back(SqlValue::text(j.get<std::string>()));
      else diag::write("Found a value json type, not in [string, number, bool]\n");
    }
  }
  return out;
}

Result<int32_t> query_count(Stmt& stmt, const std::vector<SqlValue>& values) {
  if (auto st = stmt.bind(values); !st) return st;
  auto row = stmt.step();
  if (!row) return row.status();
  if (!*row) return Status::error("Query returned no rows");
  if (stmt.col_type(0) != SQLITE_INTEGER) return Status::error("the count is not an integer");
  int64_t v = stmt.col_int64(0);
  // Counts are handed on as 32-bit numbers, so a larger one is reported as an error instead of
  // being cut short.
  if (v < INT32_MIN || v > INT32_MAX) return Status::error(fmt::format("the count {} is out of range", v));
  return static_cast<int32_t>(v);
}

// Answers -1 for a refused filter as well as for an engine failure, so callers must test for a
// negative number before using the count. A filter without a condition group counts the whole
// table. table is pasted in unchecked and must be a name fixed by the program.
int32_t count_rows(Db& db, std::string_view table, std::string_view filter) {
  auto clause = filter_to_sql(filter, -1, -1, false);
  if (!clause) {
    diag::print("Count row Error: {}\n", "the filter was refused");
    return -1;
  }
  auto stmt = Stmt::prepare(db, fmt::format("SELECT COUNT(*) FROM {}{}", table, clause->sql));
  if (!stmt) {
    diag::print("Count row Error: {}\n", stmt.error());
    return -1;
  }
  auto n = query_count(*stmt, to_sql_params(std::move(clause->params)));
  if (!n) {
    diag::print("Count row Error: {}\n", n.error());
    return -1;
  }
  return *n;
}

namespace {

int32_t run_change(Db& db, std::string head, std::string_view filter, bool bump, const char* label, RowScope scope) {
  auto clause = filter_to_sql(filter, -1, -1, bump);
  if (!clause) {
    diag::print("{} Error: {}\n", label, "the filter was refused");
    return -1;
  }
  // Relies on the exact opening that where_to_sql writes; bound values and plain column names
  // cannot produce it, so finding it proves a condition. Change the text there and this test and
  // the one in change_returning must follow. EveryRow lifts the need for a condition, but an empty
  // clause is refused in both scopes.
  if (clause->sql.empty() || (scope == RowScope::Filtered && clause->sql.find(" WHERE (") == std::string::npos)) {
    diag::print("{} Error: {}\n", label, "the filter holds no condition, no statement to run");
    return -1;
  }
  auto stmt = Stmt::prepare(db, head + clause->sql);
  if (!stmt) {
    diag::print("{} Error: {}\n", label, stmt.error());
    return -1;
  }
  if (auto st = stmt->bind(to_sql_params(std::move(clause->params))); !st) {
    diag::print("{} Error: {}\n", label, st.message());
    return -1;
  }
  auto row = stmt->step();
  // An UPDATE or DELETE without RETURNING finishes in one step, so a row here is treated as a
  // failure.
  if (!row || *row) {
    diag::print("{} Error: {}\n", label, row ? "the statement yielded a row" : row.error());
    return -1;
  }
  if (auto st = stmt->reset(); !st) {
    diag::print("{} Error: {}\n", label, st.message());
    return -1;
  }
  // SQLite reports the rows of the latest finished change on the connection, so no other statement
  // may run between the step and this call. Rows that matched count even if their values stayed
  // the same.
  return sqlite3_changes(db.handle());
}

}  // namespace

int32_t update_rows(Db& db, std::string_view table, std::string_view filter_with_set, RowScope scope) {
  return run_change(db, fmt::format("UPDATE {}", table), filter_with_set, true, "Update", scope);
}

// Leaves revhead alone, but updated_at is still stamped with the current time unless the filter
// sets it.
int32_t update_rows_no_bump(Db& db, std::string_view table, std::string_view filter_with_set) {
  return run_change(db, fmt::format("UPDATE {}", table), filter_with_set, false, "Update", RowScope::Filtered);
}

int32_t delete_rows(Db& db, std::string_view table, std::string_view filter) {
  return run_change(db, fmt::format("DELETE FROM {}", table), filter, false, "Delete", RowScope::Filtered);
}

// Builds one condition: "$eq" and 7 give {"$eq": 7}, to be placed under a column name.
json filter_cond(std::string_view op, json operand) {
  json c = json::object();
  c[std::string(op)] = std::move(operand);
  return c;
}

// False for a filter without a group and also for one that where_to_sql refuses, so false does not
// tell the two apart.
bool has_condition(const json& filter) {
  auto where = where_to_sql(filter, 0);
  return where && !where->sql.empty();
}

// Works like run_change, but names the changed rows by an integer column instead of counting them,
// and has no way to reach every row. An empty list means that nothing matched; a failure is a
// failed Result.
Result<std::vector<int64_t>> change_returning(Db& db, const std::string& head, std::string_view filter, bool bump,
                                              const char* label, const char* returning_col) {
  auto fail = [&](const std::string& why) -> Status {
    diag::print("{} Error: {}\n", label, why);
    return Status::error(why);
  };
  auto clause = filter_to_sql(filter, -1, -1, bump);
  if (!clause) return fail("the filter was refused");
  if (clause->sql.find(" WHERE (") == std::string::npos)
    return fail("the filter holds no condition, no statement to run");
  const std::string sql = head + clause->sql + " RETURNING " + returning_col;
  auto stmt = Stmt::prepare(db, sql);
  if (!stmt) return fail(stmt.error());
  if (auto st = stmt->bind(to_sql_params(std::move(clause->params))); !st) return fail(st.message());
  std::vector<int64_t> out;
  // Each step yields one changed row; the loop runs until the statement is done, so the list is
  // complete before it is returned.
  for (;;) {
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    out.push_back(stmt->col_int64(0));
  }
  return out;
}

Reply count_links(Db& db, const char* outer, const char* inner, const char* inner_key, std::string_view filter,
                  std::string_view filter_inner, int32_t p_num, int32_t p_size) {
  Reply r;
  auto refuse = [&](const char* which, const std::string& why) {
    diag::print("Error {}\n", why);
    r.msg = fmt::format("{} refused: {}", which, why);
    return r;
  };
  std::string err;
  auto inner_f = parse_json(filter_inner, &err);
  if (!inner_f) return refuse("filterNote", err);
  auto inner_w = where_to_sql(*inner_f, 0);
  if (!inner_w) return refuse("filterNote", inner_w.error());
  auto outer_f = parse_json(filter, &err);
  if (!outer_f) return refuse("filter", err);
  // The subquery stands first in the statement and takes the first numbers; the outer filter
  // counts on from there.
  auto outer_w = where_to_sql(*outer_f, inner_w->params.size());
  if (!outer_w) return refuse("filter", outer_w.error());
  auto sort = sort_to_sql(*outer_f);
  if (!sort) return refuse("filter", sort.error());

  std::string sql = fmt::format("SELECT id,(SELECT COUNT(*) FROM {}", inner);
  // The parentheses that where_to_sql puts round its group matter here: without them AND would
  // bind tighter than an OR group, and links of other rows would be counted. For tags without an
  // inner filter the subquery reads SELECT COUNT(*) FROM note_tag WHERE tag.id = note_tag.tid.
  sql += inner_w->sql.empty() ? " WHERE " : inner_w->sql + " AND ";
  sql += fmt::format("{}.id = {}.{}) AS foreign_cnt FROM {}", outer, inner, inner_key, outer);
  sql += outer_w->sql + *sort + page_to_sql(p_num, p_size);
  std::vector<ParamValue> params = std::move(inner_w->params);
  for (auto& p : outer_w->params) params.push_back(std::move(p));

  auto stmt = Stmt::prepare(db, sql);
  Status st = stmt ? stmt->bind(to_sql_params(std::move(params))) : stmt.status();
  json out = json::array();
  // A failed prepare or bind leaves st false, so the loop is not entered and a missing statement
  // is not touched.
  while (st) {
    auto row = stmt->step();
    if (!row) {
      st = row.status();
      break;
    }
    if (!*row) break;
    int64_t n = stmt->col_int64(1);
    if (n > INT32_MAX) {
      st = Status::error(fmt::format("the count {} is out of range", n));
      break;
    }
    // Each result is a pair of id and count, such as [12, 3]; rows without links appear with 0.
    out.push_back(json::array({stmt->col_int64(0), static_cast<int32_t>(n)}));
  }
  if (!st) {
    diag::print("Error: {}\n", st.message());
    r.msg = st.message();
    return r;
  }
  // The list reaches the reply only after the last row was read, so a failure halfway never
  // answers with part of it.
  r.data = std::move(out);
  return r;
}

// Swaps the two spellings of a time column in both directions, so applying it twice gives the key
// back; other keys pass unchanged.
std::string convert_time_key(std::string_view key) {
  if (key == "updatedAt") return "updated_at";
  if (key == "updated_at") return "updatedAt";
  if (key == "createdAt") return "created_at";
  if (key == "created_at") return "createdAt";
  return std::string(key);
}

}  // namespace bv
