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
#include <set>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include "base/diag.h"
#include "base/folders.h"
#include "models/db_health.h"

namespace bv {

namespace fs = std::filesystem;

namespace {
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
  if (h_) sqlite3_close_v2(h_);
}

std::string Db::errmsg() const { return h_ ? sqlite3_errmsg(h_) : "no connection"; }

Result<Stmt> Stmt::prepare(Db& db, std::string_view sql) {
  sqlite3_stmt* s = nullptr;
  int rc = sqlite3_prepare_v2(db.handle(), sql.data(), static_cast<int>(sql.size()), &s, nullptr);
  if (rc != SQLITE_OK) {
    if (s) sqlite3_finalize(s);
    return Status::error(note_failure(db.errmsg()));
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
  return Status::error(note_failure(db_->errmsg()));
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
    return Status::error(note_failure(msg));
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

constexpr size_t kFallbackLen = kMainFallbackLen;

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

// ---- telling a wrong passphrase from a damaged file ----
//
// With the passphrase's key a wrong passphrase and a damaged first page look
// alike: page 1 fails its HMAC and SQLite says "file is not a database". The
// other pages carry HMACs of their own under the same key, and the other
// database file is keyed from the same passphrase, so either of them decides.
//
// Page layout (4096 bytes): the encrypted content, a 16-byte IV and a 64-byte
// HMAC-SHA512 over content and IV followed by the page number (4 bytes, little
// endian); page 1's first 16 bytes are the file's salt and are not covered.
// The HMAC key is PBKDF2-HMAC-SHA512 of the key over the salt with every
// byte XOR 0x3a, 2 iterations.

constexpr size_t kPageSize = 4096;
constexpr size_t kHmacLen = 64;
constexpr size_t kIvLen = 16;
constexpr uint32_t kPagesChecked = 16;

std::string hmac_key(std::string_view key, std::string_view salt) {
  std::string hsalt(salt);
  for (char& c : hsalt) c = static_cast<char>(c ^ 0x3a);
  std::string out(kKeyLen, '\0');
  if (PKCS5_PBKDF2_HMAC(key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(hsalt.data()),
                        static_cast<int>(hsalt.size()), 2, EVP_sha512(), static_cast<int>(kKeyLen),
                        reinterpret_cast<unsigned char*>(out.data())) != 1)
    return {};
  return out;
}

// Whether page `pgno` (from 1) of the file's bytes carries a valid HMAC under `hkey`.
bool page_verifies(const std::string& page, uint32_t pgno, const std::string& hkey) {
  if (page.size() != kPageSize || hkey.empty()) return false;
  const size_t from = pgno == 1 ? kSaltLen : 0;
  const size_t end = kPageSize - kHmacLen;
  std::string in = page.substr(from, end - from);
  for (int i = 0; i < 4; ++i) in.push_back(static_cast<char>((pgno >> (8 * i)) & 0xff));
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!HMAC(EVP_sha512(), hkey.data(), static_cast<int>(hkey.size()), reinterpret_cast<const unsigned char*>(in.data()),
            in.size(), mac, &len) ||
      len != kHmacLen)
    return false;
  return CRYPTO_memcmp(mac, page.data() + end, kHmacLen) == 0;
}

// How many of the first pages (page 1 included when `with_first`) verify under
// the raw key (key || salt) of the file at `path`.
int pages_that_verify(const std::string& path, const std::string& raw, bool with_first) {
  if (raw.size() != kKeyLen + kSaltLen) return 0;
  const std::string hkey = hmac_key(std::string_view(raw).substr(0, kKeyLen), std::string_view(raw).substr(kKeyLen));
  std::ifstream in(path, std::ios::binary);
  int ok = 0;
  std::string page(kPageSize, '\0');
  for (uint32_t pgno = 1; pgno <= kPagesChecked; ++pgno) {
    if (!in.read(page.data(), kPageSize)) break;
    if (pgno == 1 && !with_first) continue;
    if (page_verifies(page, pgno, hkey)) ++ok;
  }
  return ok;
}

uintmax_t file_size_or_zero(const std::string& path) {
  std::error_code ec;
  auto n = fs::file_size(path, ec);
  return ec ? 0 : n;
}

// The other database file in the same folder, and how much of the fallback
// passphrase keys it.
struct Sibling {
  const char* name;
  size_t fallback_len;
};
Sibling sibling_of(const std::string& file_name) {
  if (file_name == kMainFileName) return {kAssetsFileName, kAssetsFallbackLen};
  return {kMainFileName, kFallbackLen};
}

// Whether the other file opens with the passphrase: some page of it verifies.
bool sibling_verifies(const std::string& dir, const std::string& file_name) {
  const Sibling sib = sibling_of(file_name);
  const std::string path = dir + "/" + sib.name;
  if (file_size_or_zero(path) < kPageSize) return false;  // absent or holding nothing to check
  auto pass = database_passphrase(sib.fallback_len);
  if (!pass) return false;
  auto raw = raw_key_for(path, *pass);
  OPENSSL_cleanse(pass->data(), pass->size());
  if (!raw) return false;
  const bool ok = pages_that_verify(path, *raw, true) > 0;
  OPENSSL_cleanse(raw->data(), raw->size());
  return ok;
}

Status damaged(const std::string& file_name, const std::string& why) {
  return Status::error(fmt::format("{}: {}: {}", kDamagedText, file_name, why));
}

// A keyed file that answered "file is not a database": a wrong passphrase, or
// a damaged file.
Status explain_not_a_database(const std::string& dir, const std::string& file_name, const std::string& raw,
                              const std::string& engine_text) {
  const std::string path = dir + "/" + file_name;
  const uintmax_t size = file_size_or_zero(path);
  if (size < kPageSize || size % kPageSize != 0) return damaged(file_name, "the file is cut short");
  if (pages_that_verify(path, raw, false) > 0) return damaged(file_name, "its first page fails its check");
  if (sibling_verifies(dir, file_name))
    return damaged(file_name, fmt::format("no page reads with the passphrase that opens {}", sibling_of(file_name).name));
  return Status::error(engine_text);
}

// Paths this process made: an empty file there is a new database, not a lost one.
std::mutex g_made_mu;
std::set<std::string> g_made;  // protected by g_made_mu

}  // namespace

uint32_t first_page_failing_check(const std::string& dir, const std::string& file_name, size_t fallback_len) {
  const std::string path = dir + "/" + file_name;
  auto pass = database_passphrase(fallback_len);
  if (!pass) return 0;
  auto raw = raw_key_for(path, *pass);
  OPENSSL_cleanse(pass->data(), pass->size());
  if (!raw || raw->size() != kKeyLen + kSaltLen) return 0;
  std::string hkey = hmac_key(std::string_view(*raw).substr(0, kKeyLen), std::string_view(*raw).substr(kKeyLen));
  OPENSSL_cleanse(raw->data(), raw->size());
  std::ifstream in(path, std::ios::binary);
  std::string page(kPageSize, '\0');
  uint32_t found = 0;
  for (uint32_t pgno = 1; in.read(page.data(), kPageSize); ++pgno) {
    if (!page_verifies(page, pgno, hkey)) {
      found = pgno;
      break;
    }
  }
  OPENSSL_cleanse(hkey.data(), hkey.size());
  return found;
}

void clear_key_cache() {
  {
    std::lock_guard<std::mutex> lock(g_key_mu);
    g_keys.clear();
  }
  std::lock_guard<std::mutex> lock(g_made_mu);
  g_made.clear();
}

namespace {

// The folder of a database: the executable's when empty, else `dir`, made
// with its parents when `make` is set.
Result<std::string> database_folder(const std::string& dir, bool make) {
  if (dir.empty()) return executable_dir();
  if (make) {
    if (auto st = make_dirs(dir); !st) return st;
  }
  return dir;
}

// Keys an open connection to the file at `path` with the passphrase's key;
// the raw key is handed back for the checks that follow the first read.
Result<std::string> key_connection(Db& db, const std::string& path, size_t fallback_len) {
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
  if (Status st = apply_key(db, *raw); !st) {
    OPENSSL_cleanse(raw->data(), raw->size());
    diag::print("Error occurred: {}\n", st.message());
    return st;
  }
  return raw;
}

}  // namespace

Result<std::unique_ptr<Db>> open_db_file(const std::string& dir_in, const std::string& file_name, bool no_key,
                                         size_t fallback_len) {
  auto folder = database_folder(dir_in, true);
  if (!folder) return folder.status();
  const std::string dir = *folder;
  const std::string path = dir + "/" + file_name;
  // Something other than a file in the file's place (a folder, a device, a
  // link to either) is never opened, made private or written: the engine
  // would write into nothing, or fail with no word of why.
  {
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    if (!ec && fs::exists(st) && !fs::is_regular_file(st)) {
      const char* kind = fs::is_directory(st) ? "a folder" : "a device or other special file";
      const bool link = fs::is_symlink(fs::symlink_status(path, ec));
      return Status::error(
          fmt::format("{}: {}: {} is {}{}", kNotAFileText, file_name, path, link ? "a link to " : "", kind));
    }
  }
  // An empty file that was there before this process is a library whose
  // content is gone, never silently a new one.
  bool existed = false;
  {
    std::lock_guard<std::mutex> lock(g_made_mu);
    std::error_code ec;
    existed = fs::exists(path, ec);
    if (!existed) {
      g_made.insert(path);
    } else if (!g_made.count(path) && fs::is_regular_file(path, ec) && file_size_or_zero(path) == 0) {
      return Status::error(fmt::format("{}: {}", kEmptyText, file_name));
    }
  }
  // A folder or file that cannot be written (a read-only mount, a folder
  // made read-only) is opened for reading only: the library is shown as it
  // is, and nothing there is created or changed, its modes included.
  const bool read_only = ::access(dir.c_str(), W_OK) != 0 || (existed && ::access(path.c_str(), W_OK) != 0);
  // Otherwise the file is made (or kept) private before the database opens
  // it; its journal and WAL files take the same mode. Only what others may do
  // is taken away. A file that cannot be opened here is left to the
  // database's own open, which says why.
  if (!read_only) {
    if (int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600); fd >= 0) {
      struct stat st {};
      int err = ::fstat(fd, &st) == 0 ? 0 : errno;
      if (!err && (st.st_mode & 0077) != 0 && ::fchmod(fd, st.st_mode & 0600) != 0) err = errno;
      ::close(fd);
      if (err) return Status::error(fmt::format("cannot make {} private: {}", path, std::strerror(err)));
    }
  }
  sqlite3* h = nullptr;
  const int flags = read_only ? SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX
                              : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(path.c_str(), &h, flags, nullptr);
  auto db = std::make_unique<Db>(h);
  if (rc != SQLITE_OK) {
    if (read_only) return Status::error(fmt::format("{}: cannot open {}: {}", kReadOnlyText, path, db->errmsg()));
    return Status::error(fmt::format("cannot open {}: {}", path, db->errmsg()));
  }
  sqlite3_extended_result_codes(h, 1);
  sqlite3_busy_timeout(h, 5000);
  // Sorts, the search index's merges and other temporary tables stay in
  // memory: no text of a note leaves the encrypted file.
  auto keep_temp_in_memory = [&]() {
    if (Status st = exec_sql(*db, "PRAGMA temp_store = MEMORY"); !st)
      diag::print("temporary tables may be written to disk: {}\n", st.message());
  };
  if (no_key) {
    keep_temp_in_memory();
    return db;
  }

  auto raw = key_connection(*db, path, fallback_len);
  if (!raw) return raw.status();
  // The first read tells whether the file opens with this key at all.
  if (Status probe = exec_sql(*db, "SELECT count(*) FROM sqlite_master"); !probe) {
    const int code = sqlite3_extended_errcode(db->handle()) & 0xff;
    if (code == SQLITE_NOTADB) probe = explain_not_a_database(dir, file_name, *raw, probe.message());
    else if (code == SQLITE_CORRUPT) probe = damaged(file_name, probe.message());
    OPENSSL_cleanse(raw->data(), raw->size());
    diag::print("Error occurred: {}\n", probe.message());
    return probe;
  }
  OPENSSL_cleanse(raw->data(), raw->size());
  // A file of whole pages whose end is gone still opens; its lost pages
  // would show only when read.
  if (const uintmax_t size = file_size_or_zero(path); size % kPageSize != 0) {
    Status st = damaged(file_name, "the file is cut short");
    diag::print("Error occurred: {}\n", st.message());
    return st;
  }
  keep_temp_in_memory();
  return db;
}

Result<std::unique_ptr<Db>> open_db_file_for_reading(const std::string& dir_in, const std::string& file_name,
                                                     bool no_key, size_t fallback_len) {
  auto dir = database_folder(dir_in, false);
  if (!dir) return dir.status();
  const std::string path = *dir + "/" + file_name;
  sqlite3* h = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &h, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  auto db = std::make_unique<Db>(h);
  if (rc != SQLITE_OK) return Status::error(fmt::format("cannot open {}: {}", path, db->errmsg()));
  sqlite3_extended_result_codes(h, 1);
  if (no_key) return db;
  auto raw = key_connection(*db, path, fallback_len);
  if (!raw) return raw.status();
  OPENSSL_cleanse(raw->data(), raw->size());
  return db;
}

bool is_read_only(Db& db) { return db.handle() && sqlite3_db_readonly(db.handle(), "main") == 1; }

Result<std::unique_ptr<Db>> open_database(const std::string& db_dir, bool no_key) {
  return open_db_file(db_dir, kMainFileName, no_key, kFallbackLen);
}

namespace {
// Every slot made so far; the list outlives them all.
std::mutex g_slots_mu;
std::vector<Slot*>& all_slots() {
  static auto* slots = new std::vector<Slot*>();  // protected by g_slots_mu
  return *slots;
}
}  // namespace

Slot::Slot(std::string module) : module_(std::move(module)) {
  std::lock_guard<std::mutex> lock(g_slots_mu);
  all_slots().push_back(this);
}

Slot::~Slot() {
  std::lock_guard<std::mutex> lock(g_slots_mu);
  auto& slots = all_slots();
  std::erase(slots, this);
}

void empty_all_slots() {
  std::lock_guard<std::mutex> lock(g_slots_mu);
  for (Slot* s : all_slots()) {
    s->db_.reset();
    s->failed_.reset();
  }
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
