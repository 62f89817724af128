/*
 * Stores attachments as rows of base64 parts and turns them back into plain files when asked. An
 * insert checks one part's text and name and adds a row. A lookup selects the rows in part order,
 * checks that no part is lacking, decodes them through one small buffer into a temporary file and
 * renames it into the account's folder. New content for a file can be staged under another name
 * and swapped in by one transaction. The table is the source and the written files are copies, so
 * the assets folder can be emptied and filled again; a change of rows does not refresh a copy.
 */
#include "models/files.h"

#include "models/db_health.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <optional>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "models/db_file.h"
#include "base/diag.h"
#include "base/fd.h"
#include "models/snowflake.h"
#include "models/table_commands.h"

namespace bv {

namespace fs = std::filesystem;

// One row holds one part of a file. The unique constraint is what lets completeness and
// replace_afile reason from counts: n rows of one file carry n different numbers. insert_afile
// binds its values in the order of these columns, so the two must change together.
const TableDesc& afile_table() {
  static const TableDesc desc{
      .table = "afile",
      .record_name = "AFile",
      .columns =
          {
              int64_col("id", "INTEGER PRIMARY KEY").new_id(),
              text_col("uid", "TEXT NOT NULL"),
              text_col("name", "TEXT"),
              text_col("ext", "TEXT"),
              int64_col("idx", "INTEGER NOT NULL"),
              text_col("part", "TEXT NOT NULL"),
              bool_col("synced", "Boolean NOT NULL DEFAULT 0"),
              int64_col("updated_at", "INTEGER NOT NULL").now(),
              int64_col("created_at", "INTEGER NOT NULL").now(),
          },
      .constraints = {"UNIQUE (uid, name, ext, idx)"},
      .index_columns = {"updated_at"},
      .ids = IdTable::Afile,
  };
  return desc;
}

namespace {

constexpr size_t kWriteBuffer = 8192;

// The reason comes from errno as it stands at this call, so another system call made in between
// can replace it.
Status errno_error(const std::string& what) { return Status::error(fmt::format("{}: {}", what, std::strerror(errno))); }

// Writes through a fixed buffer, whole writes only.
class BufWriter {
 public:
  // The descriptor stays the caller's to close, and nothing is flushed on destruction: without a
  // last flush() the tail of the file is lost.
  explicit BufWriter(int fd) : fd_(fd) {}
  // The buffer is flushed as soon as it fills, so each round starts with room for at least one
  // byte. With blocks of 3072 bytes, two leave 6144 held; the third gives 2048 to fill the 8192,
  // flushes, and puts its other 1024 at the start.
  Status put(const unsigned char* bytes, size_t n) {
    while (n > 0) {
      const size_t take = std::min(n, buf_.size() - len_);
      std::memcpy(buf_.data() + len_, bytes, take);
      len_ += take;
      bytes += take;
      n -= take;
      if (len_ == buf_.size())
        if (auto st = flush(); !st) return st;
    }
    return Status::ok();
  }
  // write may take fewer bytes than offered, so the loop goes on from `done`, and a signal's
  // interruption is simply tried again. On failure len_ is kept and a second flush would repeat
  // bytes already written, so a writer that failed must be given up.
  Status flush() {
    size_t done = 0;
    while (done < len_) {
      ssize_t n = ::write(fd_, buf_.data() + done, len_ - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno_error("write failed");
      done += static_cast<size_t>(n);
    }
    len_ = 0;
    return Status::ok();
  }

 private:
  int fd_;
  std::array<char, kWriteBuffer> buf_{};
  size_t len_ = 0;
};

// The value of each base64 character; -1 for any other byte.
const std::array<int8_t, 256>& b64_values() {
  static const std::array<int8_t, 256> table = [] {
    std::array<int8_t, 256> t{};
    // Zero is the value of 'A', so bytes outside the alphabet need a mark of their own.
    t.fill(-1);
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
    return t;
  }();
  return table;
}

// Decodes padded standard base64, handing the bytes to `out` a block at a
// time; stops at the first fault. With no writer it only checks.
Status decode_base64(std::string_view text, BufWriter* out) {
  // An empty text passes as zero quads and decodes to nothing, so a part may be empty.
  if (text.size() % 4 != 0) return Status::error("the base64 text is not a whole number of quads");
  const auto& val = b64_values();
  unsigned char block[3 * 1024];
  size_t used = 0;
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const auto c = static_cast<unsigned char>(text[i + k]);
      // Padding counts only as the third or fourth character of the last quad; anywhere else '='
      // falls through to the table, which holds -1 for it.
      if (c == '=' && last && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      // Once a '=' was seen, only another '=' may follow: "QQ=A" is refused although 'A' is in the
      // alphabet.
      v[k] = pad ? -1 : val[c];
      if (v[k] < 0) return Status::error(fmt::format("the base64 text holds a stray character at {}", i + k));
    }
    // A check without a writer still walks the whole text, so it finds the same faults as a real
    // decoding.
    if (!out) continue;
    // Four values of 6 bits make 24 bits, that is three bytes less one for each '='. "QUI=" gives
    // 16, 20, 8 and 0, so n is 0x414200 and the bytes 0x41 and 0x42 are kept.
    const uint32_t n = (uint32_t(v[0]) << 18) | (uint32_t(v[1]) << 12) | (uint32_t(v[2]) << 6) | uint32_t(v[3]);
    block[used++] = static_cast<unsigned char>(n >> 16);
    if (pad < 2) block[used++] = static_cast<unsigned char>(n >> 8);
    if (pad < 1) block[used++] = static_cast<unsigned char>(n);
    // The block must have room for a whole quad before the next round. Its size is a multiple of
    // three, so it is handed on exactly full, after 1024 quads.
    if (used + 3 > sizeof block) {
      if (auto st = out->put(block, used); !st) return st;
      used = 0;
    }
  }
  // The rest goes to the writer's buffer, not yet to the file, so the next part's bytes follow on
  // directly and the caller flushes once at the end.
  if (out && used > 0) return out->put(block, used);
  return Status::ok();
}

// Written as a JSON string, a file name in a log line shows where it begins and ends.
std::string quoted(const std::string& s) { return dump_json(json(s)); }

// The name of a fresh temporary file; it never looks like a file key.
std::string temp_name() {
  static std::mt19937_64 rng{std::random_device{}()};
  return fmt::format(".bv-{:016x}.tmp", rng());
}

// The caller owns the descriptor returned. O_NOFOLLOW refuses a link only as the last component of
// the path; links further up are followed.
Result<int> open_assets_dir(const std::string& assets_dir) {
  int fd = ::open(assets_dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno_error("cannot open the assets folder " + assets_dir);
  return fd;
}

// The account's folder inside the assets folder, opened (and with `create`,
// made when missing); both folders are made private. Never follows a link.
Result<int> open_account_dir(const std::string& assets_dir, const std::string& uid, bool create) {
  auto assets_fd = open_assets_dir(assets_dir);
  if (!assets_fd) return assets_fd.status();
  Fd assets(*assets_fd);
  const std::string folder = account_folder(uid);
  if (create) {
    // The mode is set through the descriptor, so it reaches the very folder that was opened even
    // if the path is changed meanwhile.
    if (::fchmod(assets.get(), 0700) != 0) return errno_error("cannot make the assets folder private");
    // EEXIST is the usual case after an account's first file. It does not tell what lies there;
    // the openat below refuses anything but a real folder.
    if (::mkdirat(assets.get(), folder.c_str(), 0700) != 0 && errno != EEXIST)
      return errno_error("cannot make the account's folder in the assets folder");
  }
  int fd = ::openat(assets.get(), folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno_error("cannot open the account's folder in the assets folder");
  // mkdirat leaves the mode of a folder that was already there, so it is set here as well.
  if (create && ::fchmod(fd, 0700) != 0) {
    ::close(fd);
    return errno_error("cannot make the account's folder private");
  }
  return fd;
}

// Whether a regular file (not a link) lies at `file` in the account's folder.
bool regular_file_exists(const std::string& assets_dir, const std::string& uid, const std::string& file) {
  // A missing folder or any other failure counts as no file, and find_afile then goes on to write
  // one from the table.
  auto dir = open_account_dir(assets_dir, uid, false);
  if (!dir) return false;
  Fd guard(*dir);
  struct stat st {};
  return ::fstatat(guard.get(), file.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

// Writes the decoded parts rows[begin, end) to "<file>" in the account's
// folder: into a private temporary file first, renamed over the old copy only
// once every byte is written.
Result<std::string> write_out(const std::string& assets_dir, const std::string& uid, const std::string& file,
                              const std::vector<json>& rows, size_t begin, size_t end) {
  // The caller must have passed `file` through check_file_name and the rows through completeness:
  // the parts are joined in the order given, with no look at their numbers.
  auto dir_fd = open_account_dir(assets_dir, uid, true);
  if (!dir_fd) return dir_fd.status();
  Fd dir(*dir_fd);
  std::string tmp;
  Fd out;
  // O_EXCL makes sure the temporary file is a new one. Only a name already taken is worth another
  // draw; any other error ends the loop at once.
  for (int attempt = 0; attempt < 8 && out.get() < 0; ++attempt) {
    tmp = temp_name();
    out.reset(::openat(dir.get(), tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.get() < 0 && errno != EEXIST) break;
  }
  if (out.get() < 0) return errno_error("cannot create a temporary file in the assets folder");

  // The umask can narrow the mode given to openat, so it is set exactly here. From this point `st`
  // keeps the first failure and the later steps run only while it is ok, which leaves one place to
  // clean up.
  Status st = ::fchmod(out.get(), 0600) == 0 ? Status::ok() : errno_error("cannot make the file private");
  BufWriter w(out.get());
  // Each part is a base64 text of its own, with its own padding, so it is decoded alone; the
  // shared writer joins the bytes.
  for (size_t i = begin; st && i < end; ++i) {
    st = decode_base64(rows[i].at("part").get_ref<const std::string&>(), &w);
    if (!st) st = Status::error(fmt::format("part {}: {}", rows[i].at("idx").dump(), st.message()));
  }
  if (st) st = w.flush();
  // The close runs even after a failure, and its own error counts because a file system may report
  // a failed write only now. release() gives up the descriptor first, so it is not closed twice.
  if (::close(out.release()) != 0 && st) st = errno_error("cannot close the file");
  // The rename swaps the name in one step: a reader finds the old copy or the whole new one, and a
  // link at that name is replaced, not written through.
  if (st && ::renameat(dir.get(), tmp.c_str(), dir.get(), file.c_str()) != 0)
    st = errno_error("cannot put the file in place");
  if (!st) {
    ::unlinkat(dir.get(), tmp.c_str(), 0);
    return st;
  }
  return assets_dir + "/" + account_folder(uid) + "/" + file;
}

// The parts of one file held in the table, whatever their upload state.
Result<int64_t> count_parts(Db& db, const std::string& uid, const std::string& name, const std::string& ext) {
  auto stmt = Stmt::prepare(db, "SELECT COUNT(*) FROM afile WHERE uid = ?1 AND name = ?2 AND ext = ?3");
  if (!stmt) return stmt.status();
  auto n = query_count(*stmt, {SqlValue::text(uid), SqlValue::text(name), SqlValue::text(ext)});
  if (!n) return n.status();
  return int64_t{*n};
}

// Empty when rows[begin, end) are all parts of their file, numbered 0, 1, 2,
// ...; otherwise "Incomplete: part {} missing" with the first one missing.
Result<std::string> completeness(Db& db, const std::string& uid, const std::vector<json>& rows, size_t begin,
                                 size_t end) {
  // The rows must be sorted by idx and the range must not be empty, since rows[begin] is read
  // below. Numbers 0, 1, 3 stop at the third row, which should be 2, and give "part 2 missing". An
  // error status means the count failed, not that a part is missing.
  for (size_t i = begin; i < end; ++i) {
    const int64_t want = static_cast<int64_t>(i - begin);
    if (rows[i].at("idx").get<int64_t>() != want) return fmt::format("Incomplete: part {} missing", want);
  }
  auto stored = count_parts(db, uid, rows[begin].at("name").get<std::string>(), rows[begin].at("ext").get<std::string>());
  if (!stored) return stored.status();
  // A run without gaps may still lack its tail, cut off by paging or by a filter on synced. With
  // five parts stored and rows 0 to 2 at hand, 5 > 3 reports part 3.
  if (*stored > static_cast<int64_t>(end - begin)) return fmt::format("Incomplete: part {} missing", end - begin);
  return std::string();
}

Status check_component(const char* what, const std::string& v) {
  if (v == "." || v == "..") return Status::error(fmt::format("{} is . or ..", what));
  // Read as unsigned, the bytes of non-ASCII characters are 0x80 and up and do not count as
  // control characters. A zero byte is refused here; it would cut the name short in the system
  // calls, which take C strings.
  for (unsigned char c : v) {
    if (c == '/' || c == '\\') return Status::error(fmt::format("{} holds a path separator", what));
    if (c < 0x20 || c == 0x7f) return Status::error(fmt::format("{} holds a control character", what));
  }
  if (!is_valid_utf8(v)) return Status::error(fmt::format("{} is not UTF-8", what));
  return Status::ok();
}

bool same_name_any_case(std::string_view a, std::string_view b) {
  // tolower is undefined for negative values other than EOF, hence the casts.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// A `$set` of name or ext, in any letter case (column names are), must leave
// every row it reaches with a name that can be written out.
Status check_set_names(Db& db, const std::string& assets_dir, std::string_view filter_with_set) {
  // A filter that does not parse or has no `$set` object is not judged here; it is passed on to
  // the update itself.
  auto f = parse_json(filter_with_set);
  if (!f || !f->is_object() || !f->contains("$set") || !(*f)["$set"].is_object()) return Status::ok();
  std::optional<std::string> name, ext;
  for (const auto& [key, v] : (*f)["$set"].items()) {
    for (auto [column, target] : {std::pair{"name", &name}, std::pair{"ext", &ext}}) {
      if (!same_name_any_case(key, column)) continue;
      // "name" and "NAME" are two keys in JSON but one column, so which value would win is
      // unclear.
      if (target->has_value()) return Status::error(fmt::format("{} is set twice", column));
      if (!v.is_string()) return Status::error(fmt::format("{} must be set to a text", column));
      *target = v.get<std::string>();
    }
  }
  if (!name && !ext) return Status::ok();
  // Without `$set` the rest of the filter selects the rows the update is about to reach.
  json conditions = *f;
  conditions.erase("$set");
  auto rows = select_records(db, afile_table(), dump_json(conditions), -1, -1);
  if (!rows) return rows.status();
  // With no row to combine with, the new value is still checked alone: an ext of "a/b" is tried as
  // "x.a/b" and refused.
  if (rows->empty()) return check_file_name(assets_dir, name.value_or("x"), ext.value_or(""));
  // The column left alone comes from the row, because the length limit holds for both together.
  // With a limit of 255, a name of 250 bytes fits with "txt" (254) but not with an ext of 7 bytes
  // (258).
  for (const auto& row : *rows)
    if (auto st = check_file_name(assets_dir, name.value_or(row.at("name").get<std::string>()),
                                  ext.value_or(row.at("ext").get<std::string>()));
        !st)
      return st;
  return Status::ok();
}

// Code 1 answers a request that was refused or could not be carried out; insert_afile uses 2 when
// its lookup or insert statement fails.
Reply failure(int32_t code, std::string msg) {
  Reply r;
  r.code = code;
  r.msg = std::move(msg);
  return r;
}

Reply refused(const Status& st) {
  diag::print("Error: refused file name: {}\n", st.message());
  return failure(1, "Refused: " + st.message());
}

// Identities of the attachment database's own files, never removed.
std::set<std::pair<dev_t, ino_t>> database_files(AssetsDb& a) {
  // Files are known by device and inode, not by name, so the database is recognised under whatever
  // path or hard link the walk meets it. A database without a file gives an empty set, and side
  // files that do not exist are passed over.
  std::set<std::pair<dev_t, ino_t>> out;
  const char* main = sqlite3_db_filename(a.conn->handle(), "main");
  if (!main || !*main) return out;
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
    struct stat st {};
    if (::stat((std::string(main) + suffix).c_str(), &st) == 0) out.insert({st.st_dev, st.st_ino});
  }
  return out;
}

// Removes everything inside the folder `dir`, depth first, going on past
// failures; links are removed, never followed. Returns the entries left.
size_t empty_folder(int dir, const std::set<std::pair<dev_t, ino_t>>& keep) {
  // closedir also closes the descriptor it was given, while `dir` belongs to the caller and is
  // still needed for the removals, so a duplicate is listed.
  int listing = ::dup(dir);
  DIR* d = listing >= 0 ? ::fdopendir(listing) : nullptr;
  if (!d) {
    if (listing >= 0) ::close(listing);
    // A folder that cannot be listed counts as one entry left, so the caller does not take it for
    // empty.
    return 1;
  }
  // The names are gathered before anything is removed, since deleting during a listing can make
  // readdir miss entries.
  std::vector<std::string> names;
  // readdir returns null both at the end and on an error; only errno tells them apart, so it is
  // cleared first and read before closedir can change it.
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
  }
  const bool read_failed = errno != 0;
  ::closedir(d);
  size_t left = read_failed ? 1 : 0;
  for (const auto& name : names) {
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      ++left;
      continue;
    }
    // A kept file is not counted as left. If it lies in a subfolder, that folder cannot be removed
    // and counts as one.
    if (keep.count({st.st_dev, st.st_ino})) continue;
    if (S_ISDIR(st.st_mode)) {
      Fd sub(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      const size_t inner = sub.get() >= 0 ? empty_folder(sub.get(), keep) : 0;
      left += inner;
      // The folder itself counts on top of what stays inside: two files that cannot be removed
      // make three entries. One that cannot be opened counts once.
      if (sub.get() < 0 || inner > 0 || ::unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0) ++left;
    } else if (::unlinkat(dir, name.c_str(), 0) != 0) {
      ++left;
    }
  }
  return left;
}

}  // namespace

// It runs the same decoder that write_out uses, so what passes here also decodes there; an empty
// text passes.
bool is_base64(std::string_view text) { return decode_base64(text, nullptr).is_ok(); }

std::string account_folder(const std::string& uid) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(uid.data()), uid.size(), digest);
  std::string out;
  // The first 16 bytes of the digest give 32 hex digits, so the folder's name is harmless whatever
  // the uid holds, and the uid needs no check of its own. Another length or hash would lose sight
  // of the folders already made.
  for (size_t i = 0; i < 16; ++i) out += fmt::format("{:02x}", digest[i]);
  return out;
}

Status check_file_name(const std::string& assets_dir, const std::string& name, const std::string& ext) {
  if (auto st = check_component("name", name); !st) return st;
  if (auto st = check_component("ext", ext); !st) return st;
  const std::string file = name + "." + ext;
  // The dot is added even without an ext, so "notes" becomes "notes." and two empty texts become
  // ".", which the checks of the single components let through.
  if (file == "." || file == "..") return Status::error(std::string("the file name is . or .."));
  // The limit counts bytes, and a character outside ASCII takes two to four of them in UTF-8.
  if (file.size() > NAME_MAX)
    return Status::error(fmt::format("a file name of {} bytes is longer than the file system allows ({})", file.size(),
                                     NAME_MAX));
  // The folders are resolved; the file itself is never followed (a link
  // there is replaced when the file is written).
  std::error_code ec;
  // weakly_canonical resolves as much of the path as exists, so a folder not made yet is no error.
  const fs::path dir = fs::weakly_canonical(assets_dir, ec);
  if (ec) return Status::error(fmt::format("the assets folder cannot be resolved: {}", ec.message()));
  if ((dir / file).lexically_normal().parent_path() != dir.lexically_normal())
    return Status::error(std::string("the file lies outside the assets folder"));
  return Status::ok();
}

Reply init_table_file(const std::string& db_dir, const std::string& is_pro) {
  auto a = init_assets_database(db_dir, is_pro);
  if (!a) return failure(1, "Create AFile Table/Index Error: " + a.error());
  if (auto st = create_table(*(*a)->conn, afile_table()); !st) return failure(1, st.message());
  Reply r;
  // A read-only library is not a failure: only the message tells of it, and the folder's mode is
  // left as it is.
  if (is_read_only(*(*a)->conn)) {
    r.msg = fmt::format("{}: opened for reading only", kReadOnlyText);
    return r;
  }
  if (auto dir = open_assets_dir((*a)->assets_dir); dir) {
    Fd guard(*dir);
    // Only what others may do is taken away; checked again before every write.
    struct stat st {};
    // The owner's own bits stay as they were: 0755 becomes 0700 and 0550 becomes 0500. A failure
    // here does not stop the start.
    if (::fstat(guard.get(), &st) == 0 && (st.st_mode & 0077) != 0) (void)::fchmod(guard.get(), st.st_mode & 0700);
  }
  return r;
}

Reply insert_afile(const std::string& afile_meta, const std::string& afile_part) {
  std::string err;
  auto meta = parse_json(afile_meta, &err);
  if (!meta) {
    diag::print("Error {}\n", err);
    return failure(1, "Error " + err);
  }
  auto bad_meta = [](const std::string& why) {
    diag::print("Error afileMeta: {}\n", why);
    return failure(1, "Error afileMeta: " + why);
  };
  if (!meta->is_object()) return bad_meta("not an object");
  for (const char* key : {"uid", "name", "ext"})
    if (!meta->contains(key) || !(*meta)[key].is_string()) return bad_meta(fmt::format("{} must be a text", key));
  // A missing idx and one that is not an integer both end as no value and get the same answer.
  const auto part_idx = meta->contains("idx") ? json_to_int64((*meta)["idx"]) : std::nullopt;
  if (!part_idx || *part_idx < 0) return bad_meta("idx must be an integer from 0");
  // A missing id becomes 0, and an id of 0 or below makes the insert use a drawn one.
  const auto given_id = meta->contains("id") ? json_to_int64((*meta)["id"]) : std::optional<int64_t>(0);
  if (!given_id) return bad_meta("id must be an integer");
  if (meta->contains("synced") && !(*meta)["synced"].is_boolean()) return bad_meta("synced must be a boolean");
  const std::string uid = (*meta)["uid"].get<std::string>();
  const std::string name = (*meta)["name"].get<std::string>();
  const std::string ext = (*meta)["ext"].get<std::string>();
  const int64_t idx = *part_idx;
  const int64_t meta_id = *given_id;
  const bool synced = meta->contains("synced") && (*meta)["synced"].get<bool>();

  auto a = get_assets_database();
  if (!a) return failure(1, "Error: " + a.error());
  if (auto st = check_file_name((*a)->assets_dir, name, ext); !st) return refused(st);
  // The text is checked before it is stored, so a broken part is reported to its sender and not
  // found only when the file is written out.
  if (auto st = decode_base64(afile_part, nullptr); !st) {
    diag::print("Error afilePart: {}\n", st.message());
    return failure(1, "Error afilePart: " + st.message());
  }
  Db& db = *(*a)->conn;

  int64_t exists = 0;
  // Only a given id is looked up. A row already there is left untouched and reported as existing;
  // a second row for the same uid, name, ext and idx is left to the unique constraint.
  if (meta->contains("id")) {
    auto stmt = Stmt::prepare(db, "SELECT COUNT(*) FROM afile WHERE id = ?1");
    auto n = stmt ? query_count(*stmt, {SqlValue::integer(meta_id)}) : Result<int32_t>(stmt.status());
    if (!n) {
      diag::print("Error: {}\n", n.error());
      return failure(2, "Ok Num: 0, Err Num: 1, Exists Num: 0");
    }
    exists = *n;
  }
  Reply r;
  int ok = 0, failed = 0;
  if (exists == 0) {
    const int64_t now = now_ms();
    const int64_t drawn = next_id(IdTable::Afile);
    Status st = exec_bound(db, afile_table().insert_sql(),
                           {SqlValue::integer(meta_id > 0 ? meta_id : drawn), SqlValue::text(uid), SqlValue::text(name),
                            SqlValue::text(ext), SqlValue::integer(idx), SqlValue::text(afile_part),
                            SqlValue::integer(synced ? 1 : 0), SqlValue::integer(now), SqlValue::integer(now)});
    if (st) {
      ok = sqlite3_changes(db.handle());
    } else {
      diag::print("Error: {}\n", st.message());
      failed = 1;
      r.code = 2;
    }
  }
  r.msg = fmt::format("Ok Num: {}, Err Num: {}, Exists Num: {}", ok, failed, exists);
  return r;
}

Reply find_afile(const std::string& uid, const std::string& name, const std::string& ext, bool force_new,
                       int32_t p_num, int32_t p_size) {
  auto a = get_assets_database();
  if (!a) return failure(1, "Error: " + a.error());
  const std::string& assets_dir = (*a)->assets_dir;
  if (auto st = check_file_name(assets_dir, name, ext); !st) return refused(st);
  const std::string file = name + "." + ext;
  Reply r;
  // A copy already written is returned without a comparison with the table. After its parts have
  // changed, for example through replace_afile, the caller must set force_new to get the new
  // content.
  if (!force_new && regular_file_exists(assets_dir, uid, file)) {
    r.data.push_back(assets_dir + "/" + account_folder(uid) + "/" + file);
    return r;
  }
  // The order by idx is what completeness and write_out depend on.
  json filter = {{"$and", {{"uid", {{"$eq", uid}}}, {"name", {{"$eq", name}}}, {"ext", {{"$eq", ext}}}}},
                 {"$sort", json::array({{{"idx", "$asc"}}})}};
  Db& db = *(*a)->conn;
  // The page counts parts, not files: a page smaller than the file ends as incomplete, and so does
  // one that starts past part 0.
  auto rows = select_records(db, afile_table(), dump_json(filter), p_num, p_size);
  if (!rows) {
    diag::print("Error: {}\n", rows.error());
    return failure(1, "Error: " + rows.error());
  }
  if (rows->empty()) {
    r.msg = "Not Found";
    return r;
  }
  auto gap = completeness(db, uid, *rows, 0, rows->size());
  if (!gap) return failure(1, "Error: " + gap.error());
  if (!gap->empty()) {
    diag::print("Error: {} {}\n", quoted(file), *gap);
    r.msg = *gap;
    return r;
  }
  auto path = write_out(assets_dir, uid, file, *rows, 0, rows->size());
  if (!path) {
    diag::print("Error: {}: {}\n", quoted(file), path.error());
    return failure(1, "Write Error: " + path.error());
  }
  r.data.push_back(*path);
  return r;
}

Reply find_afiles(const std::string& uid, bool synced, int32_t p_num, int32_t p_size) {
  auto a = get_assets_database();
  if (!a) return failure(1, "Error: " + a.error());
  const std::string& assets_dir = (*a)->assets_dir;
  // Sorting by name and ext puts the parts of one file side by side, and idx puts them in order,
  // so one pass can cut the rows into files.
  json filter = {{"$and", {{"uid", {{"$eq", uid}}}, {"synced", {{"$eq", synced}}}}},
                 {"$sort", json::array({{{"name", "$asc"}}, {{"ext", "$asc"}}, {{"idx", "$asc"}}})}};
  Db& db = *(*a)->conn;
  auto rows = select_records(db, afile_table(), dump_json(filter), p_num, p_size);
  if (!rows) {
    diag::print("Error: {}\n", rows.error());
    return failure(1, "Error: " + rows.error());
  }
  Reply r;
  size_t incomplete = 0, refused_names = 0, not_written = 0;
  // Each round handles one file as rows[begin, end). Rows a.txt 0, a.txt 1, b.txt 0 give [0, 2)
  // and then [2, 3). A page boundary may cut its first or last file, which then counts as
  // incomplete.
  for (size_t begin = 0; begin < rows->size();) {
    const std::string name = (*rows)[begin].at("name").get<std::string>();
    const std::string ext = (*rows)[begin].at("ext").get<std::string>();
    size_t end = begin;
    while (end < rows->size() && (*rows)[end].at("name") == name && (*rows)[end].at("ext") == ext) ++end;
    const std::string file = name + "." + ext;
    if (auto st = check_file_name(assets_dir, name, ext); !st) {
      diag::print("Error: refused file name: {}\n", st.message());
      ++refused_names;
    } else if (auto gap = completeness(db, uid, *rows, begin, end); !gap) {
      // A failed count is the database's trouble, not this file's, so it ends the whole request;
      // files written before it stay in the folder but are not listed.
      return failure(1, "Error: " + gap.error());
    } else if (!gap->empty()) {
      diag::print("Error: {} {}\n", quoted(file), *gap);
      ++incomplete;
    } else if (auto path = write_out(assets_dir, uid, file, *rows, begin, end); !path) {
      // One file that cannot be written keeps only itself out of the list.
      diag::print("Error: {}: {}\n", quoted(file), path.error());
      ++not_written;
    } else {
      r.data.push_back(*path);
    }
    begin = end;
  }
  if (incomplete || refused_names || not_written)
    r.msg = fmt::format("Not listed: {} incomplete, {} refused", incomplete, refused_names);
  if (not_written) r.msg += fmt::format(", {} not written", not_written);
  return r;
}

Reply update_afiles(const std::string& filter_with_set) {
  Reply r;
  // -1 stays when the connection or the name check fails. The code is not set in these cases, so
  // callers must look at the data or the message.
  int32_t n = -1;
  auto a = get_assets_database();
  if (!a) diag::print("Update Error: {}\n", a.error());
  else if (auto st = check_set_names(*(*a)->conn, (*a)->assets_dir, filter_with_set); !st)
    diag::print("Update Error: {}\n", st.message());
  else n = update_rows_no_bump(*(*a)->conn, "afile", filter_with_set);
  r.data = n;
  if (n < 0) r.msg = "No afile updated, please check log";
  return r;
}

Reply delete_afiles(const std::string& filter) {
  auto a = get_assets_database();
  // A failed connection is passed on as a status, so delete_reply forms the answer in both cases.
  return delete_reply(a ? Result<Db*>((*a)->conn.get()) : Result<Db*>(a.status()), "afile", filter,
                      "No afiles deleted, please check log");
}

Reply replace_afile(const std::string& uid, const std::string& staging_name, const std::string& name,
                    const std::string& ext, int32_t part_count) {
  // Failures carry -1 as data, where success gives the number of parts.
  auto fail = [](const std::string& why) {
    diag::print("Replace Error: {}\n", why);
    Reply r = failure(1, "Replace Error: " + why);
    r.data = -1;
    return r;
  };
  auto a = get_assets_database();
  if (!a) return fail(a.error());
  for (const std::string* n : {&name, &staging_name})
    if (auto st = check_file_name((*a)->assets_dir, *n, ext); !st) return fail("refused file name: " + st.message());
  // With equal names the DELETE below would remove the staged parts themselves.
  if (staging_name == name) return fail("the staged parts already carry the file's name");
  if (part_count < 1) return fail(fmt::format("{} parts cannot make a file", part_count));
  Db& db = *(*a)->conn;
  // The early returns from here on count on the transaction being undone when it is dropped
  // without a commit; otherwise a failed rename would leave the old file deleted.
  auto tx = Transaction::begin(db);
  if (!tx) return fail(tx.error());

  // Exactly the parts 0 .. part_count - 1 (the table keeps each number once).
  auto stmt = Stmt::prepare(db,
                            "SELECT COUNT(*) FROM afile WHERE uid = ?1 AND name = ?2 AND ext = ?3 AND "
                            "(idx < 0 OR idx >= ?4)");
  if (!stmt) return fail(stmt.error());
  auto stray = query_count(*stmt, {SqlValue::text(uid), SqlValue::text(staging_name), SqlValue::text(ext),
                                   SqlValue::integer(part_count)});
  if (!stray) return fail(stray.error());
  auto staged = count_parts(db, uid, staging_name, ext);
  if (!staged) return fail(staged.error());
  // The right count with no number out of range leaves only 0 to part_count - 1, as no number
  // occurs twice. For three parts, 0, 1, 3 has the right count but one stray.
  if (*stray != 0 || *staged != part_count)
    return fail(fmt::format("{} parts staged where {} were to be", *staged, part_count));

  // The old parts must go first, or the renamed rows would collide with them under the unique
  // constraint.
  if (auto st = exec_bound(db, "DELETE FROM afile WHERE uid = ?1 AND name = ?2 AND ext = ?3",
                           {SqlValue::text(uid), SqlValue::text(name), SqlValue::text(ext)});
      !st)
    return fail(st.message());
  if (auto st = exec_bound(db,
                           "UPDATE afile SET name = ?1, updated_at = ?2 WHERE uid = ?3 AND name = ?4 AND ext = ?5",
                           {SqlValue::text(name), SqlValue::integer(now_ms()), SqlValue::text(uid),
                            SqlValue::text(staging_name), SqlValue::text(ext)});
      !st)
    return fail(st.message());
  // sqlite3_changes tells of the latest statement that changed rows, so it is read before any
  // other runs.
  const int renamed = sqlite3_changes(db.handle());
  if (renamed != part_count) return fail(fmt::format("{} of {} parts renamed", renamed, part_count));
  if (auto st = tx->commit(); !st) return fail("nothing was changed: " + st.message());
  Reply r;
  r.data = part_count;
  return r;
}

Reply delete_cached_afiles() {
  auto a = get_assets_database();
  if (!a) return failure(1, "Error: " + a.error());
  auto dir = open_assets_dir((*a)->assets_dir);
  if (!dir) {
    diag::print("Error: {}\n", dir.error());
    return failure(1, "Error: " + dir.error());
  }
  Fd guard(*dir);
  // The walk takes the account folders and leftover temporary files too, but spares the database
  // if it lies in this folder. The assets folder itself stays, and so do the table's rows, from
  // which find_afile can write the files again.
  const size_t left = empty_folder(guard.get(), database_files(**a));
  if (left == 0) return Reply{};
  diag::print("Error: {} entries not removed from the assets folder\n", left);
  return failure(1, fmt::format("{} entries not removed", left));
}

}  // namespace bv
