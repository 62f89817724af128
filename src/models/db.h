// Database files, connections and the per-module connection slot.
//
// Every store module keeps one connection to `ferrowick.db` in its own slot,
// filled by the module's creation command and kept for the life of the
// process, or until a damaged file is moved aside (empty_all_slots): it
// opens in its `dbDir` and keys when `isPro` is exactly "true". Any other
// command that comes first answers with its failure form and opens nothing.
// A slot whose open failed stays failed until then, so no unencrypted file
// is ever written when keying was asked for.
//
// Threading: slots and connections are used from the store's one thread
// only (the program's command queue); the key cache is guarded by its own
// lock.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <sqlcipher/sqlite3.h>

#include "base/folders.h"
#include "base/status.h"

namespace bv {

// An owned connection; closed on destruction.
class Db {
 public:
  explicit Db(sqlite3* h) : h_(h) {}
  ~Db();
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;
  sqlite3* handle() const { return h_; }
  std::string errmsg() const;

 private:
  sqlite3* h_;
};

// The bindable value of a placeholder.
struct SqlValue {
  enum class Kind { Integer, Real, Text } kind = Kind::Integer;
  int64_t i = 0;
  double r = 0;
  std::string t;
  static SqlValue integer(int64_t v) { return {Kind::Integer, v, 0, {}}; }
  static SqlValue real(double v) { return {Kind::Real, 0, v, {}}; }
  static SqlValue text(std::string v) { return {Kind::Text, 0, 0, std::move(v)}; }
};

// An owned prepared statement; finalized on destruction.
class Stmt {
 public:
  static Result<Stmt> prepare(Db& db, std::string_view sql);
  ~Stmt();
  Stmt(Stmt&& o) noexcept : db_(o.db_), s_(o.s_) { o.s_ = nullptr; }
  Stmt& operator=(Stmt&&) = delete;
  Stmt(const Stmt&) = delete;

  // Binds values to ?1..?N; fails, binding nothing further, when the number
  // of values differs from the statement's placeholders.
  Status bind(const std::vector<SqlValue>& values);
  // One step: true for a row, false when done; an error otherwise.
  Result<bool> step();
  Status reset();
  // Runs to the end, discarding rows.
  Status exec();

  int64_t col_int64(int i) const { return sqlite3_column_int64(s_, i); }
  double col_double(int i) const { return sqlite3_column_double(s_, i); }
  std::string col_text(int i) const;
  int col_type(int i) const { return sqlite3_column_type(s_, i); }
  int col_count() const { return sqlite3_column_count(s_); }
  sqlite3_stmt* handle() const { return s_; }

 private:
  Stmt(Db* db, sqlite3_stmt* s) : db_(db), s_(s) {}
  Db* db_;
  sqlite3_stmt* s_;
};

// Runs statements that take no values (DDL).
Status exec_sql(Db& db, std::string_view sql);

// The writes of one command, committed together on its store's connection.
// BEGIN IMMEDIATE takes the write lock at once; every way out that did not
// commit (an early return, an exception, a failed COMMIT) rolls back, so no
// write lock outlives the command and nothing of it is half stored.
class Transaction {
 public:
  static Result<Transaction> begin(Db& db);
  Transaction(Transaction&& o) noexcept : db_(o.db_), open_(o.open_) { o.open_ = false; }
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  ~Transaction();

  Db& db() const { return *db_; }
  // The engine ended the transaction by itself (a full disk, an I/O error):
  // what was written since BEGIN is gone, and a later statement would commit
  // on its own. A batch stops here.
  bool lost() const;
  // COMMIT; when it fails, the transaction is rolled back and the reason given.
  Status commit();

 private:
  Transaction(Db* db) : db_(db), open_(true) {}
  void roll_back();
  Db* db_;
  bool open_;
};

// The writes of one element of a batch inside a transaction: undone when the
// element fails (the savepoint goes out of scope unkept), so an element
// counted as an error leaves nothing behind.
class Savepoint {
 public:
  explicit Savepoint(Transaction& tx);
  Savepoint(const Savepoint&) = delete;
  Savepoint& operator=(const Savepoint&) = delete;
  ~Savepoint();
  // Keeps the element's writes in the transaction.
  void keep();

 private:
  Transaction& tx_;
  bool open_ = false;
};

// The executable's folder, from /proc/self/exe.
Result<std::string> executable_dir();

// Opens `ferrowick.db` in dbDir (created with its parents; the executable's
// folder when empty), keyed unless no_key.
Result<std::unique_ptr<Db>> open_database(const std::string& db_dir, bool no_key);

// The main database's file, and how much of the fallback passphrase keys it.
inline constexpr const char* kMainFileName = "ferrowick.db";
inline constexpr size_t kMainFallbackLen = 100;

// The attachment database's file, beside the main one, and how much of the
// fallback passphrase keys it.
inline constexpr const char* kAssetsFileName = "assets.db";
inline constexpr size_t kAssetsFallbackLen = 32;

// Opens `file_name` in dir, keyed with `passphrase` unless no_key. Shared by
// the main and the attachment database.
Result<std::unique_ptr<Db>> open_db_file(const std::string& dir, const std::string& file_name,
                                         bool no_key, size_t fallback_len);

// The passphrase for a keyed open: DB_PASSWORD_DO_NOT_FORGET when set,
// valid UTF-8 and not empty, else the first `fallback_len` characters of the
// installation's fallback passphrase.
Result<std::string> database_passphrase(size_t fallback_len);

// The installation's 100-character fallback passphrase, made on first use
// under $XDG_CONFIG_HOME/velmora-app (never overwritten).
Result<std::string> fallback_passphrase();

// Whether a text is valid UTF-8.
bool is_valid_utf8(std::string_view s);

// Opens `file_name` in dir for reading only, keyed as open_db_file keys it,
// without creating, changing or judging anything; it waits for no lock.
Result<std::unique_ptr<Db>> open_db_file_for_reading(const std::string& dir, const std::string& file_name,
                                                     bool no_key, size_t fallback_len);

// One process-wide connection slot of a store module.
class Slot {
 public:
  explicit Slot(std::string module);
  ~Slot();
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;

  // For the module's creation command.
  Result<Db*> get_for_init(const std::string& db_dir, const std::string& is_pro);
  // For every other command: the connection, or a failure while the
  // creation command has not run.
  Result<Db*> get();

  const std::string& module() const { return module_; }

 private:
  friend void empty_all_slots();
  Result<Db*> fill(const std::string& db_dir, bool no_key);
  std::string module_;
  std::unique_ptr<Db> db_;
  std::optional<std::string> failed_;
};

// Closes every slot's connection and forgets every failed open, so that the
// next command of each store opens its file anew (after a damaged file was
// moved aside). Statements kept on the old connections must be dropped by
// their owners: they no longer belong to the slot's connection.
void empty_all_slots();

// Forgets cached derived keys (tests that rewrite files between opens).
void clear_key_cache();

// Whether the connection was opened for reading only: its folder or file
// cannot be written.
bool is_read_only(Db& db);

}  // namespace bv
