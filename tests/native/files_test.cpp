// The attachment store through the dispatcher: reply texts and codes, files
// stored in parts and read back byte for byte, hostile names, incomplete
// files, failed write-outs, the cache sweep, and both database files keyed.
// Each session is a fresh harness process with fresh slots.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "models/db.h"
#include "models/files.h"
#include "test_support.h"

namespace fs = std::filesystem;
using bv::json;
using bvtest::ScratchDir;

namespace {

struct Call {
  std::string cmd;
  json args;
};

// Runs all the calls in one harness process, in order, so out[i] answers calls[i]. State passes
// from one session to the next only through the files on disk, which is why the sessions start
// with an init call. A process that dies early yields fewer replies, so the size is worth
// asserting before indexing.
std::vector<std::string> session(const std::vector<Call>& calls, std::string* diag = nullptr,
                                 const std::vector<std::string>& env = {}) {
  std::vector<std::string> lines;
  for (const auto& c : calls) lines.push_back(bvtest::ipc_line(c.cmd, c.args).dump());
  std::vector<std::string> out;
  for (const auto& l : bvtest::run_ipc(lines, env, diag)) {
    json j = json::parse(l);
    // The reply is itself JSON text carried as a string, so it is taken out unparsed and can be
    // compared letter for letter. The prefix keeps a call the dispatcher turned down from looking
    // like a reply.
    out.push_back(j.contains("reply") ? j["reply"].get<std::string>() : "rejected: " + j["error"].get<std::string>());
  }
  return out;
}

std::string b64(const std::string& bytes) {
  static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The casts matter because char may be signed: a byte such as 0xFF would widen to -1 and fill
    // the bits of its neighbours. "abc" becomes 0x616263, whose four 6-bit groups 24, 22, 9 and 35
    // give "YWJj".
    uint32_t n = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
    for (int s : {18, 12, 6, 0}) out += a[(n >> s) & 63];
  }
  // The loop leaves 0, 1 or 2 bytes. One byte gives two letters and two pads, "a" to "YQ=="; two
  // bytes give three letters and one pad, "ab" to "YWI=". n stays below 2^24, so the top group
  // needs no mask.
  if (bytes.size() - i == 1) {
    uint32_t n = uint8_t(bytes[i]) << 16;
    out += std::string{a[n >> 18], a[(n >> 12) & 63], '=', '='};
  } else if (bytes.size() - i == 2) {
    uint32_t n = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8);
    out += std::string{a[n >> 18], a[(n >> 12) & 63], a[(n >> 6) & 63], '='};
  }
  return out;
}

std::string random_bytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

// A file that cannot be opened reads as an empty string, so comparing with non-empty text also
// proves that the file exists.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The temporary stream is flushed and closed at the end of the statement, so the bytes are there
// for the next call. The folder must exist already; a failed open is not reported.
void write_file(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Names one level deep, sorted because directory order is unspecified. A missing folder sets ec
// and gives an empty list instead of an exception.
std::vector<std::string> listing(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

Call init(const std::string& dir, const char* is_pro = "false") {
  return {"init_table_file", {{"dbDir", dir}, {"isPro", is_pro}}};
}
Call init(const ScratchDir& d, const char* is_pro = "false") { return init(d.path(), is_pro); }
// afileMeta travels as JSON text inside the JSON arguments, hence the dump; tests that need broken
// metadata build the call by hand.
Call insert(const json& meta, const std::string& part) {
  return {"insert_afile", {{"afileMeta", meta.dump()}, {"afilePart", part}}};
}
Call part(const std::string& name, const std::string& ext, int idx, const std::string& bytes, bool synced = false) {
  return insert({{"uid", "u"}, {"name", name}, {"ext", ext}, {"synced", synced}, {"idx", idx}}, b64(bytes));
}
// A pNum and pSize of -1 ask for all parts; a real page can cut a file short, which the
// missing-part test relies on.
Call find(const std::string& name, const std::string& ext, bool force_new, const std::string& uid = "u") {
  return {"find_afile",
          {{"uid", uid}, {"name", name}, {"ext", ext}, {"forceNew", force_new}, {"pNum", -1}, {"pSize", -1}}};
}
Call find_all(bool synced = false) {
  return {"find_afiles", {{"uid", "u"}, {"synced", synced}, {"pNum", -1}, {"pSize", -1}}};
}
Call update(const std::string& f) { return {"update_afiles", {{"filterWithSet", f}}}; }
Call del(const std::string& f) { return {"delete_afiles", {{"filter", f}}}; }
Call sweep() { return {"delete_cached_afiles", json::object()}; }
const std::string kOk = R"({"code":0,"msg":"","data":[]})";
const std::string kOneOk = R"({"code":0,"msg":"Ok Num: 1, Err Num: 0, Exists Num: 0","data":[]})";

// Where the file of an account ("u" unless named) is written out.
std::string own(const ScratchDir& d, const std::string& file, const std::string& uid = "u") {
  return d / ("assets/" + bv::account_folder(uid) + (file.empty() ? "" : "/" + file));
}

std::string paths(const std::vector<std::string>& files) {
  json a = json::array();
  for (const auto& f : files) a.push_back(f);
  return R"({"code":0,"msg":"","data":)" + a.dump() + "}";
}

TEST(AfileInsert, ReplyTable) {
  struct Case {
    const char* name;
    std::string meta;
    std::string part;
    std::string reply;  // the second insert's reply, or its msg prefix when it ends in "*"
  };
  const std::string p = b64("abc");
  // Each case follows a stored row with id 10 for part 0 of u's 1_a.txt. A taken id counts as
  // Exists with code 0, even under another name, while a row without an id that repeats the same
  // uid, name, ext and idx breaks the UNIQUE rule and counts as Err with code 2. An id of 0 is
  // accepted, and so is an empty part.
  const Case cases[] = {
      {"ok", R"({"uid":"u","name":"1_b","ext":"txt","synced":false,"idx":0})", p, kOneOk},
      {"id_exists", R"({"id":10,"uid":"u","name":"1_b","ext":"txt","idx":0})", p,
       R"({"code":0,"msg":"Ok Num: 0, Err Num: 0, Exists Num: 1","data":[]})"},
      {"new_id_kept", R"({"id":11,"uid":"u","name":"1_b","ext":"txt","idx":0})", p, kOneOk},
      {"same_part_again", R"({"uid":"u","name":"1_a","ext":"txt","idx":0})", p,
       R"({"code":2,"msg":"Ok Num: 0, Err Num: 1, Exists Num: 0","data":[]})"},
      {"other_user_same_part", R"({"uid":"v","name":"1_a","ext":"txt","idx":0})", p, kOneOk},
      {"zero_id_draws", R"({"id":0,"uid":"u","name":"1_a","ext":"txt","idx":1})", p, kOneOk},
      {"not_json", "{", p, R"({"code":1,"msg":"Error parse error at byte 2*)"},
      {"not_object", "[1]", p, R"({"code":1,"msg":"Error afileMeta: not an object","data":[]})"},
      {"uid_missing", R"({"name":"1_b","ext":"txt","idx":0})", p,
       R"({"code":1,"msg":"Error afileMeta: uid must be a text","data":[]})"},
      {"idx_text", R"({"uid":"u","name":"1_b","ext":"txt","idx":"0"})", p,
       R"({"code":1,"msg":"Error afileMeta: idx must be an integer from 0","data":[]})"},
      {"idx_negative", R"({"uid":"u","name":"1_b","ext":"txt","idx":-1})", p,
       R"({"code":1,"msg":"Error afileMeta: idx must be an integer from 0","data":[]})"},
      {"id_text", R"({"id":"10","uid":"u","name":"1_b","ext":"txt","idx":0})", p,
       R"({"code":1,"msg":"Error afileMeta: id must be an integer","data":[]})"},
      {"synced_number", R"({"uid":"u","name":"1_b","ext":"txt","idx":0,"synced":1})", p,
       R"({"code":1,"msg":"Error afileMeta: synced must be a boolean","data":[]})"},
      {"part_not_base64", R"({"uid":"u","name":"1_b","ext":"txt","idx":0})", "abc",
       R"({"code":1,"msg":"Error afilePart: the base64 text is not a whole number of quads","data":[]})"},
      {"part_stray_character", R"({"uid":"u","name":"1_b","ext":"txt","idx":0})", "ab=c",
       R"({"code":1,"msg":"Error afilePart: the base64 text holds a stray character at 3","data":[]})"},
      {"empty_part", R"({"uid":"u","name":"1_b","ext":"txt","idx":0})", "", kOneOk},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir d;
    // The closing delete matches every row with a positive id, so its reply is a row count: 2
    // after an accepted insert, otherwise 1.
    auto out = session({init(d), insert(json::parse(R"({"id":10,"uid":"u","name":"1_a","ext":"txt","idx":0})"), p),
                        {"insert_afile", {{"afileMeta", c.meta}, {"afilePart", c.part}}},
                        del(R"({"$and":{"id":{"$gt":0}}})")});
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0], kOk);
    EXPECT_EQ(out[1], kOneOk);
    // rfind with position 0 can only match at the start, so it serves as a prefix test; the
    // parser's own wording after the prefix is left free.
    if (c.reply.back() == '*') EXPECT_EQ(out[2].rfind(c.reply.substr(0, c.reply.size() - 1), 0), 0u) << out[2];
    else EXPECT_EQ(out[2], c.reply);
    // Only the inserts that answered Ok Num: 1 stored a row.
    const int stored = 1 + (c.reply == kOneOk ? 1 : 0);
    EXPECT_EQ(out[3], R"({"code":0,"msg":"","data":)" + std::to_string(stored) + "}");
  }
}

TEST(AfileFind, PartsReadBackByteForByte) {
  ScratchDir d;
  const std::string original = random_bytes(200001, 1);
  write_file(d / "original.bin", original);
  // Uneven parts, inserted out of order.
  const std::string a = original.substr(0, 70000), b = original.substr(70000, 65537), c = original.substr(135537);
  // The parts hold 70000, 65537 and 64464 bytes. The first two are not multiples of 3, so their
  // base64 ends in padding and the three texts cannot be joined and decoded as one; each must be
  // decoded by itself and placed by idx.
  auto out = session({init(d), part("1_big", "bin", 2, c), part("1_big", "bin", 0, a), part("1_big", "bin", 1, b),
                      find("1_big", "bin", true)});
  ASSERT_EQ(out.size(), 5u);
  const std::string path = own(d, "1_big.bin");
  EXPECT_EQ(out[4], paths({path}));
  std::string cmp_out;
  EXPECT_EQ(bvtest::run_shell("cmp '" + (d / "original.bin") + "' '" + path + "' 2>&1", &cmp_out), 0) << cmp_out;
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file-type bits. The file is open to its owner alone, and so are the two
  // folders above it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  for (const std::string& folder : {d / "assets", own(d, "")}) {
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
  }
  EXPECT_EQ(listing(own(d, "")), std::vector<std::string>{"1_big.bin"});
}

TEST(AfileFind, ExistingFileAndNotFound) {
  ScratchDir d;
  session({init(d)});
  fs::create_directories(own(d, ""));
  write_file(own(d, "1_k.txt"), "kept");
  auto out = session({init(d), find("1_k", "txt", false), find("1_k", "txt", true), find("1_none", "txt", false)});
  ASSERT_EQ(out.size(), 4u);
  // Without forceNew a file on disk answers without a row.
  EXPECT_EQ(out[1], paths({own(d, "1_k.txt")}));
  EXPECT_EQ(out[2], R"({"code":0,"msg":"Not Found","data":[]})");
  EXPECT_EQ(out[3], R"({"code":0,"msg":"Not Found","data":[]})");
  EXPECT_EQ(read_file(own(d, "1_k.txt")), "kept");
  // Another user's parts are not this user's file; a zero-byte file has no part.
  out = session({init(d), part("1_v", "txt", 0, "v"), find("1_v", "txt", true, "w")});
  EXPECT_EQ(out[2], R"({"code":0,"msg":"Not Found","data":[]})");
  EXPECT_FALSE(fs::exists(own(d, "1_v.txt")));
}

TEST(AfileFind, HostileNamesAreRefusedAndNothingIsWritten) {
  struct Case {
    std::string name, ext;
  };
  // The strings holding a NUL are given a length, as the plain constructor would stop at the NUL
  // and test a different name. The table covers separators, dot names, control characters and the
  // case where name and ext are both empty.
  const Case cases[] = {
      {"../x", "txt"},       {"a/b", "txt"},         {"/tmp/abs", "txt"},    {std::string("a\0b", 3), "txt"},
      {"..", "txt"},         {".", "txt"},           {"a\\b", "txt"},        {"x\x01y", "txt"},
      {"x\x7f", "txt"},      {"ok", "../../x"},      {"ok", "a/b"},          {"ok", ".."},
      {"ok", std::string("t\0", 2)}, {"", ""},       {"../assets", "db"},    {"x\n", "txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(json(c.name).dump() + " " + json(c.ext).dump());
    ScratchDir d;
    // The database folder sits one level inside the scratch folder, so a file written through ".."
    // would show up in the listing of d below.
    fs::create_directories(d / "db");
    auto out = session({init(d / "db"), part(c.name, c.ext, 0, "secret"), find(c.name, c.ext, false),
                        find(c.name, c.ext, true), find_all(), del(R"({"$and":{"uid":{"$eq":"u"}}})")});
    ASSERT_EQ(out.size(), 6u);
    for (int i : {1, 2, 3}) {
      json r = json::parse(out[i]);
      EXPECT_EQ(r["code"], 1) << out[i];
      EXPECT_EQ(r["msg"].get<std::string>().rfind("Refused: ", 0), 0u) << out[i];
      EXPECT_EQ(r["data"], json::array());
    }
    EXPECT_EQ(out[4], paths({}));
    // Zero rows deleted shows that the insert stored nothing, and the empty assets folder shows
    // that not even the account's own folder was made.
    EXPECT_EQ(out[5], R"({"code":0,"msg":"","data":0})");
    EXPECT_TRUE(fs::is_empty(d / "db/assets"));
    EXPECT_EQ(listing(d / "db"), (std::vector<std::string>{"assets", "assets.db"}));
    EXPECT_EQ(listing(d.path()), std::vector<std::string>{"db"});
  }
}

TEST(AfileFind, NamesCheckedByThemselves) {
  const std::string dir = "/tmp/bv-assets-dir";
  // Dots at the start or in the middle of a name are fine, as are spaces, plus signs and
  // multi-byte UTF-8; the lone 0xFF byte further down is not valid UTF-8 and is refused.
  for (const char* good : {"1_photo", "1+5_a b", "日記", ".hidden", "a..b"})
    EXPECT_TRUE(bv::check_file_name(dir, good, "png").is_ok()) << good;
  EXPECT_TRUE(bv::check_file_name(dir, "1_x", "").is_ok());
  EXPECT_TRUE(bv::check_file_name(dir, "", "png").is_ok());
  EXPECT_FALSE(bv::check_file_name(dir, "bad\xff", "png").is_ok());
  EXPECT_TRUE(bv::is_base64(""));
  EXPECT_TRUE(bv::is_base64("YQ=="));
  EXPECT_TRUE(bv::is_base64("YWI="));
  // In turn: not a multiple of four, three pads, a letter after a pad, a space, padding in the
  // middle, and a line break.
  for (const char* bad : {"YQ", "Y===", "YQ=a", "Y Q=", "YQ==YQ==", "YQ\n=="}) EXPECT_FALSE(bv::is_base64(bad)) << bad;
}

TEST(AfileFind, AFileWithAMissingPartIsNotWrittenOut) {
  ScratchDir d;
  // Replies 4 and 5 come while part 1 is missing. Without forceNew there is no file on disk to
  // fall back on, so that call also depends on the rows. Reply 8 comes after part 1 arrives, and
  // the file then follows idx order, not the order of arrival.
  auto out = session({init(d), part("1_gap", "bin", 0, "aaa"), part("1_gap", "bin", 2, "ccc"),
                      part("1_whole", "txt", 0, "w"), find("1_gap", "bin", true), find("1_gap", "bin", false),
                      find_all(), part("1_gap", "bin", 1, "bbb"), find("1_gap", "bin", true)});
  ASSERT_EQ(out.size(), 9u);
  // Nothing of the incomplete file reached the disk before its middle part came.
  EXPECT_EQ(out[4], R"({"code":0,"msg":"Incomplete: part 1 missing","data":[]})");
  EXPECT_EQ(out[5], R"({"code":0,"msg":"Incomplete: part 1 missing","data":[]})");
  EXPECT_EQ(out[6], R"({"code":0,"msg":"Not listed: 1 incomplete, 0 refused","data":[")" + (own(d, "1_whole.txt")) +
                        "\"]}");
  EXPECT_EQ(out[8], paths({own(d, "1_gap.bin")}));
  EXPECT_EQ(read_file(own(d, "1_gap.bin")), "aaabbbccc");

  // A part without its first one, and parts cut off by paging, are incomplete
  // too, and the copy on disk stays as it was.
  out = session({init(d), part("1_nofirst", "bin", 1, "b"), find("1_nofirst", "bin", true),
                 {"find_afile",
                  {{"uid", "u"}, {"name", "1_gap"}, {"ext", "bin"}, {"forceNew", true}, {"pNum", 0}, {"pSize", 2}}}});
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[2], R"({"code":0,"msg":"Incomplete: part 0 missing","data":[]})");
  EXPECT_EQ(out[3], R"({"code":0,"msg":"Incomplete: part 2 missing","data":[]})");
  EXPECT_EQ(read_file(own(d, "1_gap.bin")), "aaabbbccc");
  EXPECT_EQ(listing(own(d, "")), (std::vector<std::string>{"1_gap.bin", "1_whole.txt"}));
}

TEST(AfileFind, AFailedWriteOutKeepsThePreviousFile) {
  ScratchDir d;
  const std::string original = random_bytes(30000, 2);
  // Part 0 stays good and only part 1 is spoiled, so the fault lies behind 20000 sound bytes. The
  // update accepts the text unchecked; its first quad, QUJD, decodes, and the stray character is
  // at index 4.
  auto out = session({init(d), part("1_f", "bin", 0, original.substr(0, 20000)),
                      part("1_f", "bin", 1, original.substr(20000)), find("1_f", "bin", true),
                      // A stored part that no longer decodes.
                      update(R"({"$and":{"name":{"$eq":"1_f"},"idx":{"$eq":1}},"$set":{"part":"QUJD!!!!"}})"),
                      find("1_f", "bin", true), find_all(), find("1_f", "bin", false)});
  ASSERT_EQ(out.size(), 8u);
  const std::string path = own(d, "1_f.bin");
  EXPECT_EQ(out[3], paths({path}));
  EXPECT_EQ(out[4], R"({"code":0,"msg":"","data":1})");
  EXPECT_EQ(out[5], R"({"code":1,"msg":"Write Error: part 1: the base64 text holds a stray character at 4","data":[]})");
  // The listing leaves out only the file it cannot write.
  EXPECT_EQ(out[6], R"({"code":0,"msg":"Not listed: 0 incomplete, 0 refused, 1 not written","data":[]})");
  EXPECT_EQ(out[7], paths({path}));
  EXPECT_EQ(read_file(path), original);
  // No temporary file is left behind.
  EXPECT_EQ(listing(own(d, "")), std::vector<std::string>{"1_f.bin"});
}

TEST(AfileFind, LinksAtTheFilePathAreReplacedNotFollowed) {
  ScratchDir d;
  ScratchDir outside;
  write_file(outside / "target", "outside");
  session({init(d)});
  fs::create_directories(own(d, ""));
  // One link points at a real file and the other at nothing. Neither counts as a file already
  // present, even without forceNew: 1_l has a row and is written out anew, 1_m has none and is not
  // found.
  fs::create_symlink(outside / "target", own(d, "1_l.txt"));
  fs::create_symlink(outside / "nowhere", own(d, "1_m.txt"));
  auto out = session({init(d), part("1_l", "txt", 0, "mine"), find("1_l", "txt", false), find("1_m", "txt", false)});
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[2], paths({own(d, "1_l.txt")}));
  EXPECT_EQ(out[3], R"({"code":0,"msg":"Not Found","data":[]})");
  // Opening the path for writing would have followed the links, changing target or creating
  // nowhere; the checks here show that neither happened.
  EXPECT_EQ(read_file(outside / "target"), "outside");
  EXPECT_FALSE(fs::is_symlink(own(d, "1_l.txt")));
  EXPECT_EQ(read_file(own(d, "1_l.txt")), "mine");
  EXPECT_FALSE(fs::exists(outside / "nowhere"));
}

TEST(AfileFind, EveryListedFileIsWrittenAgain) {
  ScratchDir d;
  // 1_two goes in before 1_one and its parts backwards, yet the listing is ordered by name and the
  // text by idx. 1_up is marked synced, so it appears only in the listing that asks for synced
  // files.
  auto out = session({init(d), part("1_two", "txt", 1, "-second"), part("1_two", "txt", 0, "first"),
                      part("1_one", "txt", 0, "one"), part("1_up", "txt", 0, "up", true), find_all()});
  ASSERT_EQ(out.size(), 6u);
  EXPECT_EQ(out[5], paths({own(d, "1_one.txt"), own(d, "1_two.txt")}));
  fs::remove(own(d, "1_one.txt"));
  // One copy is gone and the other is wrong. find_afiles has no forceNew argument and rewrites
  // both from the rows, unlike find_afile without forceNew, which would hand back the stale copy.
  write_file(own(d, "1_two.txt"), "stale");
  out = session({init(d), find_all(), find_all(true)});
  EXPECT_EQ(out[1], paths({own(d, "1_one.txt"), own(d, "1_two.txt")}));
  EXPECT_EQ(out[2], paths({own(d, "1_up.txt")}));
  EXPECT_EQ(read_file(own(d, "1_one.txt")), "one");
  EXPECT_EQ(read_file(own(d, "1_two.txt")), "first-second");
}

// Two accounts with a file of the same name: each is served its own copy,
// and neither a read nor a forced rewrite reaches the other's.
TEST(AfileFind, OneAccountsFileIsNeverServedToAnother) {
  ScratchDir d;
  auto of = [](const std::string& uid, const std::string& bytes) {
    return insert({{"uid", uid}, {"name", "1_p"}, {"ext", "txt"}, {"synced", false}, {"idx", 0}}, b64(bytes));
  };
  // w asks before it has stored anything, when u's copy is already on disk. u then asks without
  // forceNew after w's copy exists. Either order would expose a path shared by both.
  auto out = session({init(d), of("u", "mine"), find("1_p", "txt", true, "u"), find("1_p", "txt", false, "w"),
                      of("w", "theirs"), find("1_p", "txt", true, "w"), find("1_p", "txt", false, "u"),
                      {"find_afiles", {{"uid", "w"}, {"synced", false}, {"pNum", -1}, {"pSize", -1}}}});
  ASSERT_EQ(out.size(), 8u);
  const json mine = json::parse(out[2])["data"], theirs = json::parse(out[5])["data"];
  ASSERT_EQ(mine.size(), 1u);
  ASSERT_EQ(theirs.size(), 1u);
  EXPECT_NE(mine[0], theirs[0]);
  // w has no parts yet: u's copy on disk is not w's file.
  EXPECT_EQ(out[3], R"({"code":0,"msg":"Not Found","data":[]})");
  EXPECT_EQ(json::parse(out[6])["data"], mine);
  EXPECT_EQ(json::parse(out[7])["data"], theirs);
  EXPECT_EQ(read_file(mine[0]), "mine");
  EXPECT_EQ(read_file(theirs[0]), "theirs");
  for (const json& p : {mine[0], theirs[0]}) {
    const std::string path = p.get<std::string>();
    EXPECT_EQ(path.rfind(d / "assets/", 0), 0u) << path;
    EXPECT_EQ(fs::path(path).filename(), "1_p.txt");
  }
}

// Names the file system cannot hold, and name changes spelt in other letter
// cases, are refused; a bad row already stored keeps only itself out of a
// listing.
TEST(AfileFind, NamesTheFileSystemCannotHoldAreRefused) {
  ScratchDir d;
  // With ".txt" these come to 255 and 256 bytes, on either side of the 255-byte limit that Linux
  // file systems commonly set for one name.
  const std::string longest(251, 'n'), too_long(252, 'n');
  const std::string mine = R"("$and":{"name":{"$eq":"1_a"},"ext":{"$eq":"txt"},"uid":{"$eq":"u"}})";
  // SQLite matches column names without regard to case, so "NAME" would write the name column just
  // as "name" does. A check on the lower-case key alone would let all four updates through.
  auto out = session({init(d), part(longest, "txt", 0, "ok"), part(too_long, "txt", 0, "no"), part("1_a", "txt", 0, "a"),
                      update("{" + mine + R"(,"$set":{"NAME":"../x"}})"), update("{" + mine + R"(,"$set":{"Ext":"a/b"}})"),
                      update("{" + mine + R"(,"$set":{"Name":")" + too_long + R"("}})"),
                      update("{" + mine + R"(,"$set":{"eXt":")" + std::string(300, 'e') + R"("}})"), find_all()});
  ASSERT_EQ(out.size(), 9u);
  EXPECT_EQ(out[1], kOneOk);
  EXPECT_EQ(json::parse(out[2])["code"], 1) << out[2];
  EXPECT_EQ(json::parse(out[2])["msg"].get<std::string>().rfind("Refused: ", 0), 0u) << out[2];
  for (int i : {4, 5, 6, 7}) EXPECT_EQ(out[i], R"({"code":0,"msg":"No afile updated, please check log","data":-1})") << i;
  EXPECT_EQ(json::parse(out[8])["data"].size(), 2u) << out[8];

  // A row whose name no file can carry, stored before names were checked.
  {
    // Plain SQL skips the name check. The braces end the handle's life before the next session
    // opens the same file, and the part itself decodes, so the name is what keeps this row out of
    // the listing.
    auto db = bv::open_db_file(d.path(), "assets.db", true, 32);
    ASSERT_TRUE(db.is_ok());
    ASSERT_TRUE(bv::exec_sql(**db, "INSERT INTO afile (id,uid,name,ext,idx,part,synced,updated_at,created_at) VALUES "
                                   "(9,'u','" + too_long + "','txt',0,'YQ==',0,1,1)").is_ok());
  }
  out = session({init(d), find_all()});
  json listed = json::parse(out[1]);
  EXPECT_EQ(listed["code"], 0) << out[1];
  EXPECT_EQ(listed["data"].size(), 2u) << out[1];
  EXPECT_EQ(listed["msg"], "Not listed: 0 incomplete, 1 refused");
}

TEST(AfileChange, UpdateAndDelete) {
  ScratchDir d;
  // Failure shows in data, not in code: -1 for a refused call, 0 for one that ran and matched
  // nothing.
  const std::string upd_none = R"({"code":0,"msg":"No afile updated, please check log","data":-1})";
  const std::string del_none = R"({"code":0,"msg":"No afiles deleted, please check log","data":-1})";
  const std::string mine = R"("$and":{"name":{"$eq":"1_a"},"ext":{"$eq":"txt"},"uid":{"$eq":"u"}})";
  // Replies 4 to 7 are refused updates, 8 the accepted one, 10 to 12 refused deletes, 13 a delete
  // that matches nothing and 14 the real one. The data of 8 and 14 is 2 because each part is a row
  // of its own, so a condition on the file covers both parts.
  auto out = session({init(d), part("1_a", "txt", 0, "a"), part("1_a", "txt", 1, "b"), part("1_b", "txt", 0, "c"),
                      update("{"), update("{" + mine + R"(,"$set":{"name":"../x"}})"),
                      update("{" + mine + R"(,"$set":{"ext":"a/b"}})"), update("{" + mine + R"(,"$set":{"name":5}})"),
                      update("{" + mine + R"(,"$set":{"synced":true}})"), find_all(true), del("{"), del("{}"),
                      del(R"({"$and":{"nope":{"$eq":1}}})"), del(R"({"$and":{"name":{"$eq":"nothing"}}})"),
                      del("{" + mine + "}"), find_all(true), find_all()});
  ASSERT_EQ(out.size(), 17u);
  EXPECT_EQ(out[4], upd_none);
  EXPECT_EQ(out[5], upd_none);
  EXPECT_EQ(out[6], upd_none);
  EXPECT_EQ(out[7], upd_none);
  EXPECT_EQ(out[8], R"({"code":0,"msg":"","data":2})");
  EXPECT_EQ(out[9], paths({own(d, "1_a.txt")}));
  EXPECT_EQ(out[10], del_none);
  EXPECT_EQ(out[11], del_none);
  EXPECT_EQ(out[12], del_none);
  EXPECT_EQ(out[13], R"({"code":0,"msg":"","data":0})");
  EXPECT_EQ(out[14], R"({"code":0,"msg":"","data":2})");
  EXPECT_EQ(out[15], paths({}));
  EXPECT_EQ(out[16], paths({own(d, "1_b.txt")}));
}

Call replace(const std::string& staging, const std::string& name, const std::string& ext, int parts) {
  return {"replace_afile", {{"uid", "u"}, {"stagingName", staging}, {"name", name}, {"ext", ext}, {"partCount", parts}}};
}

TEST(AfileReplace, TheStagedPartsTakeTheNameOnlyWhenTheyAreExactlyTheFile) {
  const std::string fail = R"({"code":1,"msg":"Replace Error: *)";
  struct Case {
    const char* name;
    std::vector<int> staged;  // part numbers staged
    std::string staging;
    int parts;
    std::string reply;  // or a prefix ending in "*"
    std::string file;   // what the file holds afterwards
  };
  // The old file has three parts and the whole replacement two, so "n0n1" also shows that old part
  // 2 is gone. In the own-name case the three parts do match partCount, which leaves the name as
  // the reason to refuse; with no parts, 0 matches 0 and is refused all the same.
  const Case cases[] = {
      {"whole", {0, 1}, ".bv-staging-x", 2, R"({"code":0,"msg":"","data":2})", "n0n1"},
      {"one part fewer than said", {0}, ".bv-staging-x", 2, fail, "o0o1o2"},
      {"one more than said", {0, 1, 2}, ".bv-staging-x", 2, fail, "o0o1o2"},
      {"a gap", {0, 2}, ".bv-staging-x", 2, fail, "o0o1o2"},
      {"nothing staged", {}, ".bv-staging-x", 1, fail, "o0o1o2"},
      {"no parts", {}, ".bv-staging-x", 0, fail, "o0o1o2"},
      {"the file's own name", {}, "1_f", 3, fail, "o0o1o2"},
      {"a staging name that leaves the folder", {0}, "../x", 1, fail, "o0o1o2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir d;
    std::vector<Call> calls = {init(d), part("1_f", "txt", 0, "o0"), part("1_f", "txt", 1, "o1"),
                               part("1_f", "txt", 2, "o2")};
    // For "../x" this insert is refused by itself, so the staging replies are not checked, only
    // the one to the replacement.
    for (int i : c.staged) calls.push_back(part(c.staging, "txt", i, "n" + std::to_string(i)));
    calls.push_back(replace(c.staging, "1_f", "txt", c.parts));
    calls.push_back(find("1_f", "txt", true));
    auto out = session(calls);
    ASSERT_EQ(out.size(), calls.size());
    const std::string& reply = out[out.size() - 2];
    if (c.reply.back() == '*') {
      EXPECT_EQ(reply.rfind(c.reply.substr(0, c.reply.size() - 1), 0), 0u) << reply;
      EXPECT_EQ(json::parse(reply)["data"], -1) << reply;
    } else {
      EXPECT_EQ(reply, c.reply);
    }
    EXPECT_EQ(out.back(), paths({own(d, "1_f.txt")}));
    EXPECT_EQ(read_file(own(d, "1_f.txt")), c.file);
  }
}

// A harness killed at any write or sync of the replacement leaves the old file
// or the new one whole, never neither; the faults come from wrappers of the
// engine's writes loaded into the harness (io_faults.cpp).
TEST(AfileReplace, AKillAtAnyWriteLeavesTheOldFileOrTheNewOneWhole) {
  // The files differ in length and in part count, 9000 bytes in two parts against 7000 in three,
  // so a mixture of old and new parts cannot pass for either.
  const std::string old_bytes = random_bytes(9000, 2), new_bytes = random_bytes(7000, 3);
  ScratchDir ready;
  ASSERT_EQ(session({init(ready), part("1_f", "bin", 0, old_bytes.substr(0, 5000)),
                     part("1_f", "bin", 1, old_bytes.substr(5000)), part(".bv-staging-x", "bin", 0, new_bytes.substr(0, 3000)),
                     part(".bv-staging-x", "bin", 1, new_bytes.substr(3000, 3000)),
                     part(".bv-staging-x", "bin", 2, new_bytes.substr(6000))})
                .size(),
            6u);
  bool finished = false;
  int olds = 0, news = 0;
  // Each round kills the process one write later than the last, until it outlives the fault. The
  // bound of 300 keeps a replacement that never finishes from looping for ever.
  for (int n = 1; n <= 300 && !finished; ++n) {
    SCOPED_TRACE("killed at write " + std::to_string(n));
    ScratchDir d;
    fs::copy_file(ready / "assets.db", d / "assets.db");
    auto out = session({init(d), replace(".bv-staging-x", "1_f", "bin", 3)}, nullptr,
                       {std::string("LD_PRELOAD=") + BVTEST_IO_FAULTS, "BVTEST_IO=kill:" + std::to_string(n)});
    // A killed process leaves fewer than two replies; both arriving means that n lies past the
    // last write.
    finished = out.size() == 2;
    if (finished) {
      EXPECT_EQ(out[1], R"({"code":0,"msg":"","data":3})");
    }
    // No faults are loaded here. Opening the file lets SQLite roll back a half-done transaction,
    // and the forced read then shows what survived.
    auto found = session({init(d), find("1_f", "bin", true)});
    ASSERT_EQ(found.size(), 2u);
    ASSERT_EQ(found[1], paths({own(d, "1_f.bin")}));
    const std::string bytes = read_file(own(d, "1_f.bin"));
    EXPECT_TRUE(bytes == old_bytes || bytes == new_bytes) << bytes.size() << " bytes";
    (bytes == old_bytes ? olds : news) += 1;
  }
  EXPECT_TRUE(finished) << "the replacement never ran to its end";
  // The finished round counts towards news, so olds is the more telling check: it proves that some
  // kill landed before the change took hold.
  EXPECT_GT(olds, 0);
  EXPECT_GT(news, 0);
}

TEST(AfileSweep, RemovesTheCacheButNotTheDatabase) {
  ScratchDir d;
  ScratchDir outside;
  write_file(outside / "keep", "x");
  session({init(d), part("1_a", "txt", 0, "a"), find("1_a", "txt", true)});
  fs::create_directories(d / "assets/sub/deeper");
  write_file(d / "assets/sub/deeper/f", "f");
  // The sweep must remove this as a link. Going through it would delete keep, which lies outside
  // the cache.
  fs::create_directory_symlink(outside.path(), d / "assets/link");
  auto out = session({init(d), sweep()});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1], kOk);
  EXPECT_TRUE(fs::is_empty(d / "assets"));
  EXPECT_EQ(read_file(outside / "keep"), "x");
  EXPECT_TRUE(fs::exists(d / "assets.db"));
  // The rows are untouched: the file is rebuilt on demand.
  out = session({init(d), find("1_a", "txt", false)});
  EXPECT_EQ(out[1], paths({own(d, "1_a.txt")}));
  EXPECT_EQ(read_file(own(d, "1_a.txt")), "a");
}

TEST(AfileSweep, GoesOnPastAnEntryItCannotRemove) {
  ScratchDir d;
  session({init(d)});
  write_file(d / "assets/stuck", "s");
  write_file(d / "assets/a", "a");
  write_file(d / "assets/z", "z");
  fs::create_directories(d / "assets/dir");
  write_file(d / "assets/dir/stuck2", "s");
  std::string sh;
  // Setting the immutable flag needs privileges and file system support, so the test is skipped
  // where chattr fails.
  if (bvtest::run_shell("chattr +i '" + d / "assets/stuck" + "' '" + (d / "assets/dir/stuck2") + "' 2>&1", &sh) != 0)
    GTEST_SKIP() << "no immutable files here: " << sh;
  auto out = session({init(d), sweep()});
  // The flag comes off before any assertion can end the test; otherwise the scratch folder could
  // not be removed.
  bvtest::run_shell("chattr -i '" + d / "assets/stuck" + "' '" + (d / "assets/dir/stuck2") + "'", &sh);
  ASSERT_EQ(out.size(), 2u);
  // The two files, and the folder that still holds one of them.
  EXPECT_EQ(out[1], R"({"code":1,"msg":"3 entries not removed","data":[]})");
  EXPECT_EQ(listing(d / "assets"), (std::vector<std::string>{"dir", "stuck"}));
  EXPECT_EQ(listing(d / "assets/dir"), std::vector<std::string>{"stuck2"});
}

TEST(AfileKeys, BothDatabaseFilesAreKeyed) {
  ScratchDir d;
  const std::vector<std::string> env = {"DB_PASSWORD_DO_NOT_FORGET=pw"};
  auto out = session({init(d, "true"), {"init_table_cli", {{"dbDir", d.path()}, {"isPro", "true"}}},
                      part("1_keyed", "txt", 0, "k"),
                      {"insert_clis", {{"clisJson", R"([{"id":987654321,"uid":"u","cli":{}}])"}}}},
                     nullptr, env);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[2], kOneOk);
  // Each file is opened twice: sqlcipher with the key must show the stored value, and sqlite3
  // without it must not recognise a database. The first tuple is spelled out to give the list its
  // element type.
  for (const auto& [file, query, want] :
       {std::tuple<std::string, std::string, std::string>{"assets.db", "SELECT name FROM afile;", "1_keyed"},
        {"ferrowick.db", "SELECT id FROM cli;", "987654321"}}) {
    SCOPED_TRACE(file);
    std::string text;
    bvtest::run_shell("printf \"PRAGMA key = 'pw';\\n" + query + "\\n\" | sqlcipher '" + (d / file) + "' 2>&1",
                      &text);
    EXPECT_NE(text.find(want), std::string::npos) << text;
    bvtest::run_shell("sqlite3 '" + (d / file) + "' '" + query + "' 2>&1", &text);
    EXPECT_NE(text.find("not a database"), std::string::npos) << text;
    EXPECT_EQ(text.find(want), std::string::npos) << text;
  }
}

TEST(AfileTable, CreationIsIdempotentAndReportsFailure) {
  ScratchDir d;
  auto out = session({init(d), init(d)});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1], kOk);
  std::string schema;
  bvtest::run_shell("sqlite3 '" + (d / "assets.db") + "' .schema", &schema);
  EXPECT_NE(schema.find("synced Boolean NOT NULL DEFAULT 0,"), std::string::npos) << schema;
  EXPECT_NE(schema.find("UNIQUE (uid, name, ext, idx)\n            )"), std::string::npos) << schema;
  EXPECT_NE(schema.find("CREATE INDEX idx_afile_updated_at ON afile (updated_at);"), std::string::npos) << schema;
  { std::ofstream(d / "plain") << "x"; }
  // plain is an ordinary file, so no folder can be made beneath it. The init fails, and the later
  // calls in that process must answer code 1 instead of working without a database.
  out = session({{"init_table_file", {{"dbDir", d / "plain/sub"}, {"isPro", "false"}}}, find_all(), sweep()});
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(json::parse(out[0])["msg"].get<std::string>().rfind("Create AFile Table/Index Error: ", 0), 0u) << out[0];
  EXPECT_EQ(json::parse(out[1])["code"], 1);
  EXPECT_EQ(json::parse(out[2])["code"], 1);
}

}  // namespace
