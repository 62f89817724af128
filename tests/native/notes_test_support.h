// Fixture of the notes store's tests: one scratch database per test process,
// its tables made through the dispatcher's creation commands (so every
// module's slot points at it), emptied before each test. Calls go through
// dispatch_command with JSON arguments, as the page sends them; a second,
// plain connection looks at the rows and injects faults with triggers.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "main/dispatch/dispatcher.h"
#include "models/db.h"
#include "models/note_records.h"
#include "test_support.h"

namespace notestest {

using bv::json;

// Runs a command and returns its reply text; a rejected call fails the test.
inline std::string call(const std::string& cmd, const json& args) {
  auto out = bv::dispatch_command(cmd, args);
  EXPECT_TRUE(out.resolved) << cmd << ": " << out.text;
  return out.text;
}

inline json reply(const std::string& cmd, const json& args) {
  auto text = call(cmd, args);
  auto v = bv::parse_json(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : json();
}

// {"code","msg"} of a reply, rendered: "0 Total Num: 1, Ok Num: 1, Err Num: 0".
inline std::string head(const json& r) { return std::to_string(r["code"].get<int>()) + " " + r["msg"].get<std::string>(); }

class Store {
 public:
  static Store& get() {
    static Store s;
    return s;
  }
  bv::Db& raw() { return *raw_; }
  const std::string& dir() const { return dir_->path(); }

 private:
  Store() {
    {
      // Every command commits; in memory-backed files that costs
      // no disk flush.
      std::error_code ec;
      bvtest::EnvVar tmp("TMPDIR", std::filesystem::is_directory("/dev/shm", ec) ? std::optional<std::string>("/dev/shm")
                                                                                  : std::nullopt);
      dir_ = std::make_unique<bvtest::ScratchDir>();
    }
    for (const char* cmd : {"init_table_note", "init_table_note_tag", "init_table_sys_code"}) {
      auto r = reply(cmd, {{"dbDir", dir()}, {"isPro", "false"}});
      EXPECT_EQ(r["code"], 0) << cmd << " " << r.dump();
    }
    auto db = bv::open_database(dir(), true);
    EXPECT_TRUE(db.is_ok());
    raw_ = std::move(db.value());
    // The note revision commands create this table at boot; here it is made directly.
    EXPECT_TRUE(bv::create_note_revision_table(*raw_).is_ok());
  }
  std::unique_ptr<bvtest::ScratchDir> dir_;
  std::unique_ptr<bv::Db> raw_;
};

class NotesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db = &Store::get().raw();
    for (const auto& trig : rows("SELECT name FROM sqlite_master WHERE type = 'trigger'")) exec("DROP TRIGGER " + trig);
    for (const char* t : {"note", "note_tag", "note_revision", "sys_code"}) exec(std::string("DELETE FROM ") + t);
  }

  void exec(const std::string& sql) { ASSERT_TRUE(bv::exec_sql(*db, sql).is_ok()) << sql; }

  // Each row's columns joined by "|".
  std::vector<std::string> rows(const std::string& sql) {
    std::vector<std::string> out;
    auto st = bv::Stmt::prepare(*db, sql);
    EXPECT_TRUE(st.is_ok()) << sql << ": " << (st ? "" : st.error());
    if (!st) return out;
    for (;;) {
      auto r = st->step();
      if (!r || !*r) break;
      std::string line;
      for (int i = 0; i < st->col_count(); ++i) {
        if (i) line += "|";
        line += st->col_type(i) == SQLITE_NULL ? "NULL" : st->col_text(i);
      }
      out.push_back(line);
    }
    return out;
  }
  int64_t count(const std::string& table) { return std::stoll(rows("SELECT COUNT(*) FROM " + table).at(0)); }

  // A note input object as the page builds it, with overrides.
  static json note(const std::string& uid, int64_t nid, const json& more = json::object()) {
    json n = {{"id", nid},          {"uid", uid},      {"nid", nid},        {"bid", 1},
              {"title", "t"},       {"text", "x\n"},   {"attribs", "*0+1"}, {"pool", "{}"},
              {"pinned", false},    {"starred", false}, {"trash", false},   {"sl_type", "src"},
              {"srcuid", ""},       {"srcid", ""},      {"readonly", false}};
    for (const auto& [k, v] : more.items()) {
      if (v.is_null()) n.erase(k);
      else n[k] = v;
    }
    return n;
  }

  static json insert_args(const json& notes, const std::string& tag_ids = "",
                          const std::string& author = "u1") {
    return {{"notesJson", notes.dump()}, {"tagIds", tag_ids}, {"key", "k"},
            {"cli", R"({"key":"k","cmd":"op"})"}, {"author", author}, {"authorname", "Ann"}};
  }

  // Stores notes through insert_notes; fails the test unless all are stored.
  void insert(const json& notes, const std::string& tag_ids = "") {
    auto r = reply("insert_notes", insert_args(notes, tag_ids));
    ASSERT_EQ(r["code"], 0) << r.dump();
    exec("DELETE FROM note_revision");
  }

  static std::string filter_uid(const std::string& uid) {
    return json{{"$and", {{"uid", {{"$eq", uid}}}}}}.dump();
  }

  bv::Db* db = nullptr;
};

}  // namespace notestest
