#include "models/notebook_revisions.h"

#include "models/diag.h"
#include "models/input.h"
#include "models/snowflake.h"
#include "models/utils.h"

namespace bv {

bool has_condition(const json& filter) {
  auto where = where_to_sql(filter, 0);
  return where && !where->sql.empty() && where->sql != " WHERE () ";
}

Result<std::vector<int64_t>> change_returning(Db& db, const std::string& head, std::string_view filter, bool bump,
                                              const char* label, bool need_where, const char* returning_col) {
  auto fail = [&](const std::string& why) -> Status {
    diag::print("{} Error: {}\n", label, why);
    return Status::error(why);
  };
  auto clause = filter_to_sql(filter, -1, -1, bump);
  if (!clause) return fail("the filter was refused");
  if (clause->sql.empty()) return fail("the filter holds nothing, no statement to run");
  if (need_where) {
    auto parsed = parse_json(filter);
    if (!parsed || !has_condition(*parsed)) return fail("the filter holds no condition, no statement to run");
  }
  const std::string sql = head + clause->sql + " RETURNING " + returning_col;
  auto stmt = Stmt::prepare(db, sql);
  if (!stmt) return fail(stmt.error());
  if (auto st = stmt->bind(to_sql_params(std::move(clause->params))); !st) return fail(st.message());
  std::vector<int64_t> out;
  for (;;) {
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    out.push_back(stmt->col_int64(0));
  }
  return out;
}

namespace {

Slot& slot() {
  static Slot s("notebook_revisions");
  return s;
}

}  // namespace

const TableDesc& notebook_revision_desc() {
  static const TableDesc d{
      "notebook_revision",
      "NotebookRevision",
      {
          {"id", ColType::Int64, "INTEGER PRIMARY KEY"},
          {"uid", ColType::Text, "TEXT NOT NULL DEFAULT ''"},
          {"rev", ColType::Int64, "INTEGER NOT NULL DEFAULT -1"},
          {"cli", ColType::Text, "TEXT NOT NULL DEFAULT ''"},
          {"author", ColType::Text, "TEXT NOT NULL DEFAULT ''"},
          {"timestamp", ColType::Int64, "INTEGER NOT NULL DEFAULT 0"},
          {"bid", ColType::Int64, "INTEGER NOT NULL"},
          {"pid", ColType::Int64, "INTEGER NOT NULL"},
          {"rank", ColType::Int64, "INTEGER"},
          {"title", ColType::Text, "TEXT"},
          {"sl_type", ColType::Text, "TEXT"},
          {"srcuid", ColType::Text, "TEXT"},
          {"srcid", ColType::Text, "TEXT"},
          {"readonly", ColType::Bool, "Boolean DEFAULT 0"},
          {"updated", ColType::Int64, "INTEGER DEFAULT 0"},
          {"created", ColType::Int64, "INTEGER DEFAULT 0"},
      },
      {},
      {"rev", "bid"},
  };
  return d;
}

json new_notebook_revision(bool with_id) {
  json r = json::object();
  r["id"] = with_id ? next_id(IdTable::NotebookRevision) : int64_t{0};
  r["uid"] = "";
  r["rev"] = -1;
  r["cli"] = "";
  r["author"] = "";
  r["timestamp"] = 0;
  r["bid"] = 0;
  r["pid"] = 0;
  r["rank"] = 0;
  r["title"] = "";
  r["sl_type"] = "src";
  r["srcuid"] = "";
  r["srcid"] = "";
  r["readonly"] = false;
  r["updated"] = 0;
  r["created"] = 0;
  return r;
}

Status insert_notebook_revision(Db& db, const json& revision) {
  return insert_record(db, notebook_revision_desc(), revision);
}

json notebook_revision_to_json(const json& revision) {
  json out = revision;
  out["cli"] = parse_stored_json(revision.value("cli", std::string()), json::object());
  return out;
}

std::string init_table_notebook_revision(const std::string& db_dir, const std::string& is_pro) {
  Reply r;
  auto db = slot().get_for_init(db_dir, is_pro);
  if (!db) {
    r.code = 1;
    r.msg = "Create NotebookRevision Table/Index Error: " + db.error();
    return reply_to_json(r);
  }
  if (auto st = create_table(**db, notebook_revision_desc()); !st) {
    r.code = 1;
    r.msg = st.message();
  }
  return reply_to_json(r);
}

std::string insert_notebook_revisions(const std::string& revisions_json) {
  Reply r;
  std::string err;
  auto parsed = parse_json(revisions_json, &err);
  if (!parsed || !parsed->is_array()) {
    diag::print("Error {}\n", parsed ? "the revisions are not a JSON array" : err);
    r.code = 1;
    return reply_to_json(r);
  }
  auto db = slot().get();
  if (!db) {
    r.code = 1;
    r.msg = db.error();
    return reply_to_json(r);
  }
  int written = 0, errors = 0;
  for (const auto& el : *parsed) {
    json rev = new_notebook_revision(true);
    Status st = input::read_revision(notebook_revision_desc(), el, rev);
    if (st) st = insert_notebook_revision(**db, rev);
    if (!st) {
      diag::print("Error: {}\n", st.message());
      ++errors;
      r.code = 2;
      continue;
    }
    ++written;
    r.data.push_back(notebook_revision_to_json(rev));
  }
  r.msg = fmt::format("Total Num: {}, Ok Num: {}, Err Num: {}", parsed->size(), written, errors);
  return reply_to_json(r);
}

std::string find_notebook_revisions(const std::string& filter, int32_t p_num, int32_t p_size) {
  Reply r;
  auto db = slot().get();
  if (!db) {
    r.msg = db.error();
    return reply_to_json(r);
  }
  auto rows = select_records(**db, notebook_revision_desc(), filter, p_num, p_size);
  if (!rows) {
    r.msg = rows.error();
    return reply_to_json(r);
  }
  for (const auto& row : *rows) r.data.push_back(notebook_revision_to_json(row));
  return reply_to_json(r);
}

std::string delete_notebook_revisions(const std::string& filter) {
  Reply r;
  auto db = slot().get();
  int32_t n = db ? delete_rows(**db, "notebook_revision", filter) : -1;
  if (n < 0) r.msg = "No notebook revision deleted, please check log";
  r.data = n;
  return reply_to_json(r);
}

std::string new_notebook_revision_id() {
  Reply r;
  r.data = next_id(IdTable::NotebookRevision);
  return reply_to_json(r);
}

}  // namespace bv

namespace bv {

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
  auto outer_w = where_to_sql(*outer_f, inner_w->params.size());
  if (!outer_w) return refuse("filter", outer_w.error());
  auto sort = sort_to_sql(*outer_f);
  if (!sort) return refuse("filter", sort.error());

  std::string sql = fmt::format("SELECT id,(SELECT COUNT(*) FROM {}", inner);
  sql += inner_w->sql.empty() ? " WHERE " : inner_w->sql + " AND ";
  sql += fmt::format("{}.id = {}.{}) AS foreign_cnt FROM {}", outer, inner, inner_key, outer);
  sql += outer_w->sql + *sort + page_to_sql(p_num, p_size);
  std::vector<ParamValue> params = std::move(inner_w->params);
  for (auto& p : outer_w->params) params.push_back(std::move(p));

  auto stmt = Stmt::prepare(db, sql);
  Status st = stmt ? stmt->bind(to_sql_params(std::move(params))) : stmt.status();
  json out = json::array();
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
    out.push_back(json::array({stmt->col_int64(0), static_cast<int32_t>(n)}));
  }
  if (!st) {
    diag::print("Error: {}\n", st.message());
    r.msg = st.message();
    return r;
  }
  r.data = std::move(out);
  return r;
}

}  // namespace bv
