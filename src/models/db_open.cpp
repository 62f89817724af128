// Opening a database file: what stands in its place, its mode, its key, and
// telling a wrong passphrase from a damaged file; the stores' slots.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <mutex>
#include <set>

#include <openssl/crypto.h>

#include "base/diag.h"
#include "base/folders.h"
#include "models/db.h"
#include "models/db_health.h"
#include "models/db_keys.h"

namespace bv {

namespace fs = std::filesystem;

namespace {

uintmax_t file_size_or_zero(const std::string& path) {
  std::error_code ec;
  auto n = fs::file_size(path, ec);
  return ec ? 0 : n;
}

// ---- telling a wrong passphrase from a damaged file ----
//
// With the passphrase's key a wrong passphrase and a damaged first page look
// alike: page 1 fails its HMAC and SQLite says "file is not a database". The
// other pages carry HMACs of their own under the same key, and the other
// database file is keyed from the same passphrase, so either of them decides.

// The other database file in the same folder, and how much of the fallback
// passphrase keys it.
struct Sibling {
  const char* name;
  size_t fallback_len;
};
Sibling sibling_of(const std::string& file_name) {
  if (file_name == kMainFileName) return {kAssetsFileName, kAssetsFallbackLen};
  return {kMainFileName, kMainFallbackLen};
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
    return damaged(file_name,
                   fmt::format("no page reads with the passphrase that opens {}", sibling_of(file_name).name));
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
  forget_keys();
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
  return open_db_file(db_dir, kMainFileName, no_key, kMainFallbackLen);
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
    return Status::error(
        fmt::format("the {} store has no connection: its table's creation command has not run", module_));
  return fill("", true);
}

}  // namespace bv
