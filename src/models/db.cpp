#include "models/db.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <map>
#include <mutex>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "base/diag.h"
#include "base/folders.h"

namespace bv {

namespace fs = std::filesystem;

Db::~Db() {
  if (h_) sqlite3_close_v2(h_);
}

std::string Db::errmsg() const { return h_ ? sqlite3_errmsg(h_) : "no connection"; }

Result<Stmt> Stmt::prepare(Db& db, std::string_view sql) {
  sqlite3_stmt* s = nullptr;
  int rc = sqlite3_prepare_v2(db.handle(), sql.data(), static_cast<int>(sql.size()), &s, nullptr);
  if (rc != SQLITE_OK) {
    if (s) sqlite3_finalize(s);
    return Status::error(db.errmsg());
  }
  if (!s) return Status::error("empty statement");
  return Stmt(&db, s);
}

Stmt::~Stmt() {
  if (s_) sqlite3_finalize(s_);
}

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
  return Status::error(db_->errmsg());
}

Status Stmt::reset() {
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
  if (!p) return {};
  return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(s_, i)));
}

Status exec_sql(Db& db, std::string_view sql) {
  std::string text(sql);
  char* err = nullptr;
  if (sqlite3_exec(db.handle(), text.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : db.errmsg();
    sqlite3_free(err);
    return Status::error(msg);
  }
  return Status::ok();
}

Result<Transaction> Transaction::begin(Db& db) {
  if (auto st = exec_sql(db, "BEGIN IMMEDIATE"); !st) return st;
  return Transaction(&db);
}

Transaction::~Transaction() { roll_back(); }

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
  if (!tx_.lost()) open_ = exec_sql(tx_.db(), "SAVEPOINT element").is_ok();
}

Savepoint::~Savepoint() {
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
    if (i + n >= s.size()) return false;
    for (size_t k = 1; k <= n; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n + 1;
  }
  return true;
}

namespace {

constexpr size_t kFallbackLen = 100;

std::string config_dir() {
  const char* x = std::getenv("XDG_CONFIG_HOME");
  if (x && *x) return std::string(x) + "/velmora-app";
  const char* h = std::getenv("HOME");
  return std::string(h && *h ? h : ".") + "/.config/velmora-app";
}

bool all_printable(std::string_view s) {
  for (char c : s)
    if (c < 0x21 || c > 0x7e) return false;
  return true;
}

Result<std::string> read_fallback(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Status::error("the fallback passphrase setting cannot be read");
  std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (s.size() != kFallbackLen || !all_printable(s))
    return Status::error("the fallback passphrase setting is not 100 printable characters");
  return s;
}

}  // namespace

Result<std::string> fallback_passphrase() {
  const std::string dir = config_dir();
  const std::string path = dir + "/fallback_passphrase";
  std::error_code ec;
  if (fs::exists(path, ec) || fs::is_symlink(path, ec)) return read_fallback(path);
  if (auto st = make_dirs(dir); !st) return st;

  std::string pass;
  while (pass.size() < kFallbackLen) {
    unsigned char buf[64];
    if (RAND_bytes(buf, sizeof buf) != 1) return Status::error("no random source for the fallback passphrase");
    for (unsigned char b : buf) {
      // 94 printable characters; reject the top of the byte range to stay uniform.
      if (b >= 188) continue;
      pass.push_back(static_cast<char>(0x21 + b % 94));
      if (pass.size() == kFallbackLen) break;
    }
  }
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    // Someone else made it first: use theirs.
    if (errno == EEXIST) return read_fallback(path);
    return Status::error(fmt::format("cannot create the fallback passphrase setting: {}", std::strerror(errno)));
  }
  ssize_t w = ::write(fd, pass.data(), pass.size());
  bool ok = w == static_cast<ssize_t>(pass.size()) && ::fsync(fd) == 0;
  ::close(fd);
  OPENSSL_cleanse(pass.data(), pass.size());
  if (!ok) return Status::error("cannot write the fallback passphrase setting");
  return read_fallback(path);
}

Result<std::string> database_passphrase(size_t fallback_len) {
  const char* v = std::getenv("DB_PASSWORD_DO_NOT_FORGET");
  if (v && *v && is_valid_utf8(v)) return std::string(v);
  auto fb = fallback_passphrase();
  if (!fb) return fb.status();
  return fb->substr(0, fallback_len);
}

namespace {

constexpr int kKdfIterations = 256000;
constexpr size_t kKeyLen = 32;
constexpr size_t kSaltLen = 16;

// Derived keys by (file, passphrase): each connection after the first keys
// with the raw key instead of paying the key derivation again.
struct KeyEntry {
  std::string salt;
  std::string key;
};
std::mutex g_key_mu;
std::map<std::pair<std::string, std::string>, KeyEntry> g_keys;  // protected by g_key_mu

std::string file_salt(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string salt(kSaltLen, '\0');
  if (!in.read(salt.data(), kSaltLen)) return {};
  return salt;
}

std::string to_hex(std::string_view bytes) {
  static const char* d = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out.push_back(d[c >> 4]);
    out.push_back(d[c & 15]);
  }
  return out;
}

Result<std::string> raw_key_for(const std::string& path, const std::string& pass) {
  std::lock_guard<std::mutex> lock(g_key_mu);
  std::string salt = file_salt(path);
  auto id = std::make_pair(path, pass);
  auto it = g_keys.find(id);
  if (it != g_keys.end() && (salt.empty() || salt == it->second.salt)) {
    return it->second.key + it->second.salt;
  }
  if (salt.empty()) {
    // A new file: choose its salt here so that the key is derived only once.
    salt.resize(kSaltLen);
    if (RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), kSaltLen) != 1)
      return Status::error("no random source for the database salt");
  }
  std::string key(kKeyLen, '\0');
  if (PKCS5_PBKDF2_HMAC(pass.data(), static_cast<int>(pass.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()), kSaltLen, kKdfIterations,
                        EVP_sha512(), kKeyLen, reinterpret_cast<unsigned char*>(key.data())) != 1)
    return Status::error("key derivation failed");
  g_keys[id] = KeyEntry{salt, key};
  return key + salt;
}

// Keys a connection with SQLCipher's raw key form (x'key||salt'). The key
// pragma answers one row only when it accepted the key.
Status apply_key(Db& db, const std::string& raw) {
  std::string sql = "PRAGMA key = \"x'" + to_hex(raw) + "'\"";
  auto st = Stmt::prepare(db, sql);
  OPENSSL_cleanse(sql.data(), sql.size());
  if (!st) return st.status();
  auto row = st->step();
  if (!row) return row.status();
  if (!*row) return Status::error("Query returned no rows");
  (void)st->col_text(0);
  return Status::ok();
}

}  // namespace

void clear_key_cache() {
  std::lock_guard<std::mutex> lock(g_key_mu);
  g_keys.clear();
}

Result<std::unique_ptr<Db>> open_db_file(const std::string& dir_in, const std::string& file_name, bool no_key,
                                         size_t fallback_len) {
  std::string dir = dir_in;
  if (dir.empty()) {
    auto exe = executable_dir();
    if (!exe) return exe.status();
    dir = *exe;
  } else if (auto st = make_dirs(dir); !st) {
    return st;
  }
  const std::string path = dir + "/" + file_name;
  // The file is made (or kept) private before the database opens it; its
  // journal and WAL files take the same mode. A file that cannot be opened
  // here is left to the database's own open, which says why.
  if (int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600); fd >= 0) {
    const int err = ::fchmod(fd, 0600) == 0 ? 0 : errno;
    ::close(fd);
    if (err) return Status::error(fmt::format("cannot make {} private: {}", path, std::strerror(err)));
  }
  sqlite3* h = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &h, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  auto db = std::make_unique<Db>(h);
  if (rc != SQLITE_OK) return Status::error(fmt::format("cannot open {}: {}", path, db->errmsg()));
  sqlite3_extended_result_codes(h, 1);
  sqlite3_busy_timeout(h, 5000);
  if (no_key) return db;

  auto pass = database_passphrase(fallback_len);
  if (!pass) {
    diag::print("Error occurred: {}\n", pass.error());
    return pass.status();
  }
  auto raw = raw_key_for(path, *pass);
  OPENSSL_cleanse(pass->data(), pass->size());
  if (!raw) {
    diag::print("Error occurred: {}\n", raw.error());
    return raw.status();
  }
  Status st = apply_key(*db, *raw);
  OPENSSL_cleanse(raw->data(), raw->size());
  if (!st) {
    diag::print("Error occurred: {}\n", st.message());
    return st;
  }
  return db;
}

Result<std::unique_ptr<Db>> open_database(const std::string& db_dir, bool no_key) {
  return open_db_file(db_dir, "ferrowick.db", no_key, kFallbackLen);
}

Result<Db*> Slot::fill(const std::string& db_dir, bool no_key) {
  if (failed_) return Status::error(*failed_);
  if (db_) return db_.get();
  auto r = open_database(db_dir, no_key);
  if (!r) {
    failed_ = r.error();
    return r.status();
  }
  db_ = std::move(r.value());
  return db_.get();
}

Result<Db*> Slot::get_for_init(const std::string& db_dir, const std::string& is_pro) {
  return fill(db_dir, is_pro != "true");
}

Result<Db*> Slot::get() {
  if (!db_ && !failed_)
    return Status::error(fmt::format("the {} store has no connection: its table's creation command has not run", module_));
  return fill("", true);
}

}  // namespace bv
