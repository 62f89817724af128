// The SQL core: connections, statements, transactions and savepoints, and
// the last failure kept per thread. Opening a file is in db_open.cpp, its
// keys in db_keys.cpp.
#include "models/db.h"

#include <filesystem>
#include <fmt/format.h>
#include <string>

#include "base/diag.h"
#include "models/db_health.h"

namespace bv {

namespace fs = std::filesystem;

namespace {
// One text per thread, so a failure on one thread never replaces another's. A later success does
// not clear it; a caller that wants to know about one operation calls clear_last_failure first.
thread_local std::string t_last_failure;

// Keeps the text as the last failure and gives it back.
const std::string& note_failure(std::string text) {
  t_last_failure = std::move(text);
  return t_last_failure;
}
}  // namespace

const std::string& last_failure() { return t_last_failure; }
void clear_last_failure() { t_last_failure.clear(); }

Db::~Db() {
  // Unlike sqlite3_close, the v2 form accepts statements that are not finalized yet: the engine
  // frees the connection once the last of them is gone.
  if (h_) sqlite3_close_v2(h_);
}

std::string Db::errmsg() const { return h_ ? sqlite3_errmsg(h_) : "no connection"; }

Result<Stmt> Stmt::prepare(Db& db, std::string_view sql) {
  sqlite3_stmt* s = nullptr;
  // The length is passed, so the view needs no terminating zero. The null tail argument means that
  // SQL after the first statement is ignored.
  int rc = sqlite3_prepare_v2(db.handle(), sql.data(), static_cast<int>(sql.size()), &s, nullptr);
  if (rc != SQLITE_OK) {
    if (s) sqlite3_finalize(s);
    return Status::error(note_failure(db.errmsg()));
  }
  // Blank or comment-only SQL compiles without an error but gives no statement.
  if (!s) return Status::error("empty statement");
  return Stmt(&db, s);
}

Stmt::~Stmt() {
  if (s_) sqlite3_finalize(s_);
}

// Placeholders count from 1. With three values for two placeholders, both are bound, the loop
// stops, and the count check then fails; with one value for two, the first is bound before the
// same failure. After such an error the statement must not be run.
Status Stmt::bind(const std::vector<SqlValue>& values) {
  const int count = sqlite3_bind_parameter_count(s_);
  int pos = 0;
  for (const auto& v : values) {
    if (pos + 1 > count) break;
    ++pos;
    int rc = SQLITE_OK;
    switch (v.kind) {
      case SqlValue::Kind::Integer: rc = sqlite3_bind_int64(s_, pos, v.i); break;
      case SqlValue::Kind::Real: rc = sqlite3_bind_double(s_, pos, v.r); break;
      case SqlValue::Kind::Text:
        // SQLITE_TRANSIENT makes the engine copy the text, so the values may be destroyed before
        // the statement is stepped.
        rc = sqlite3_bind_text(s_, pos, v.t.data(), static_cast<int>(v.t.size()), SQLITE_TRANSIENT);
        break;
    }
    if (rc != SQLITE_OK) return Status::error(db_->errmsg());
  }
  if (static_cast<int>(values.size()) != count) {
    return Status::error(fmt::format("wrong number of parameters: {} values for {} placeholders",
                                     values.size(), count));
  }
  return Status::ok();
}

Result<bool> Stmt::step() {
  int rc = sqlite3_step(s_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return Status::error(note_failure(db_->errmsg()));
}

Status Stmt::reset() {
  // sqlite3_reset repeats the error of the last failed step although the statement is reset, so a
  // failure here can be an old one.
  if (sqlite3_reset(s_) != SQLITE_OK) return Status::error(db_->errmsg());
  return Status::ok();
}

Status Stmt::exec() {
  for (;;) {
    auto r = step();
    if (!r) return r.status();
    if (!*r) return Status::ok();
  }
}

std::string Stmt::col_text(int i) const {
  const unsigned char* p = sqlite3_column_text(s_, i);
  // SQL NULL comes back as an empty text; col_type tells the two apart. The byte count is read
  // after the text, because fetching the text may convert the value and change its size.
  if (!p) return {};
  return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(s_, i)));
}

Status exec_sql(Db& db, std::string_view sql) {
  std::string text(sql);
  char* err = nullptr;
  if (sqlite3_exec(db.handle(), text.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : db.errmsg();
    sqlite3_free(err);
    return Status::error(note_failure(msg));
  }
  return Status::ok();
}

Result<Transaction> Transaction::begin(Db& db) {
  if (auto st = exec_sql(db, "BEGIN IMMEDIATE"); !st) return st;
  return Transaction(&db);
}

Transaction::~Transaction() { roll_back(); }

// Autocommit is off between BEGIN and its end, so finding it on while open_ is set means the
// engine ended the transaction.
bool Transaction::lost() const { return open_ && sqlite3_get_autocommit(db_->handle()) != 0; }

void Transaction::roll_back() {
  if (!open_) return;
  open_ = false;
  if (sqlite3_get_autocommit(db_->handle())) return;  // the engine has rolled back already
  if (auto st = exec_sql(*db_, "ROLLBACK"); !st) diag::print("Error: the transaction cannot be rolled back: {}\n", st.message());
}

Status Transaction::commit() {
  if (!open_) return Status::error("the transaction is over");
  if (lost()) {
    open_ = false;
    return Status::error("the transaction was rolled back by the engine");
  }
  Status st = exec_sql(*db_, "COMMIT");
  if (st) {
    open_ = false;
    return st;
  }
  // A COMMIT that failed may leave the transaction open, and its lock held.
  roll_back();
  return st;
}

Savepoint::Savepoint(Transaction& tx) : tx_(tx) {
  // Outside a transaction SAVEPOINT would start a new one, hence the test for a lost transaction
  // first.
  if (!tx_.lost()) open_ = exec_sql(tx_.db(), "SAVEPOINT element").is_ok();
}

Savepoint::~Savepoint() {
  // ROLLBACK TO undoes the writes but leaves the savepoint on the stack; the RELEASE after it
  // removes it, so the next element can reuse the name.
  if (!open_ || tx_.lost()) return;
  (void)exec_sql(tx_.db(), "ROLLBACK TO element");
  (void)exec_sql(tx_.db(), "RELEASE element");
}

void Savepoint::keep() {
  if (open_ && !tx_.lost()) (void)exec_sql(tx_.db(), "RELEASE element");
  open_ = false;
}

Result<std::string> executable_dir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return Status::error("cannot find the executable's folder: " + ec.message());
  return exe.parent_path().string();
}


bool is_valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    size_t n;
    uint32_t cp;
    if (c < 0x80) { ++i; continue; }
    if ((c & 0xE0) == 0xC0) { n = 1; cp = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { n = 2; cp = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { n = 3; cp = c & 0x07; }
    else return false;
    // i + n is the index of the last continuation byte. A lone 0xC3 at the end of the text has n =
    // 1 and is refused here, before anything past the end is read.
    if (i + n >= s.size()) return false;
    for (size_t k = 1; k <= n; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: for C3 A9, cp starts at 3 and becomes 3 * 64 + 41 =
      // 233, which is U+00E9.
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Refuses overlong forms (C0 80 would decode to 0 in two bytes), values above U+10FFFF and the
    // surrogate range.
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n + 1;
  }
  return true;
}

}  // namespace bv
