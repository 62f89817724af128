// Passphrases, the keys derived from them and the page checks under a key.
#include "models/db_keys.h"

#include <fcntl.h>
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
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include "base/folders.h"

namespace bv {

namespace fs = std::filesystem;

namespace {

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
  if (s.size() != kMainFallbackLen || !all_printable(s))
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
  while (pass.size() < kMainFallbackLen) {
    unsigned char buf[64];
    if (RAND_bytes(buf, sizeof buf) != 1) return Status::error("no random source for the fallback passphrase");
    for (unsigned char b : buf) {
      // 94 printable characters; reject the top of the byte range to stay uniform.
      if (b >= 188) continue;
      pass.push_back(static_cast<char>(0x21 + b % 94));
      if (pass.size() == kMainFallbackLen) break;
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

}  // namespace

Result<std::string> raw_key_for(const std::string& path, const std::string& pass) {
  std::lock_guard<std::mutex> lock(g_key_mu);
  std::string salt = file_salt(path);
  auto id = std::make_pair(path, pass);
  auto it = g_keys.find(id);
  if (it != g_keys.end() && (salt.empty() || salt == it->second.salt)) return it->second.key + it->second.salt;
  if (salt.empty()) {
    // A new file: choose its salt here so that the key is derived only once.
    salt.resize(kSaltLen);
    if (RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), kSaltLen) != 1)
      return Status::error("no random source for the database salt");
  }
  std::string key(kKeyLen, '\0');
  if (PKCS5_PBKDF2_HMAC(pass.data(), static_cast<int>(pass.size()), reinterpret_cast<const unsigned char*>(salt.data()),
                        kSaltLen, kKdfIterations, EVP_sha512(), kKeyLen,
                        reinterpret_cast<unsigned char*>(key.data())) != 1)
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

// ---- the pages' checks ----
//
// Page layout (4096 bytes): the encrypted content, a 16-byte IV and a 64-byte
// HMAC-SHA512 over content and IV followed by the page number (4 bytes, little
// endian); page 1's first 16 bytes are the file's salt and are not covered.
// The HMAC key is PBKDF2-HMAC-SHA512 of the key over the salt with every
// byte XOR 0x3a, 2 iterations.

namespace {

constexpr size_t kHmacLen = 64;
constexpr uint32_t kPagesChecked = 16;

}  // namespace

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

void forget_keys() {
  std::lock_guard<std::mutex> lock(g_key_mu);
  g_keys.clear();
}

}  // namespace bv
