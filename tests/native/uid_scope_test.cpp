// Every command that takes a filter, over every table that has a uid: a
// filter whose condition on uid would vanish (an unknown operator, a null
// operand, an OR beside another column, an "$and" hidden by "$or") is
// refused. Nothing changes, and a find or count answers no row.
#include <gtest/gtest.h>

#include <map>

#include "main/dispatch/dispatcher.h"
#include "models/chat_msgs.h"
#include "models/chats.h"
#include "models/cli.h"
#include "models/db_file.h"
#include "models/files.h"
#include "models/note_records.h"
#include "models/notebook_revisions.h"
#include "models/notebooks.h"
#include "models/states.h"
#include "models/sys_codes.h"
#include "models/tag_revisions.h"
#include "models/tags.h"
#include "models/user_metas.h"
#include "models/users.h"
#include "test_support.h"

using bv::json;

namespace {

std::vector<const bv::TableDesc*> main_tables() {
  return {&bv::user_table(),     &bv::user_meta_table(),
          &bv::state_table(),    &bv::note_table(),
          &bv::note_tag_table(), &bv::note_revision_table(),
          &bv::notebook_desc(),  &bv::notebook_revision_desc(),
          &bv::tag_desc(),       &bv::tag_revision_desc(),
          &bv::sys_code_table(), &bv::chat_table(),
          &bv::chat_msg_table(), &bv::cli_table()};
}

// Two rows per table, one per account.
void seed(bv::Db& db, const bv::TableDesc& desc) {
  if (desc.column_index("uid") < 0) return;
  for (const char* uid : {"alice", "bob"}) {
    json rec = desc.fresh(true);
    rec["uid"] = uid;
    for (const char* unique : {"nid", "bid", "tid", "key", "name"})
      if (desc.column_index(unique) >= 0 && rec[unique].is_string()) rec[unique] = std::string(uid) + "-" + unique;
    (void)bv::insert_record(db, desc, rec);  // a table whose fresh record does not insert is left empty
  }
}

// Every row of every table, as text.
std::string snapshot(bv::Db& db, const std::vector<const bv::TableDesc*>& tables) {
  std::string out;
  for (const auto* desc : tables) {
    auto rows = bv::select_records(db, *desc, "{}", -1, -1);
    out += desc->table + ": " + (rows ? bv::dump_json(json(*rows)) : "unreadable: " + rows.error()) + "\n";
  }
  return out;
}

bool is_filter_key(const std::string& key) { return key == "filter" || key == "filterWithSet" || key == "filterNote"; }

TEST(UidScope, EveryFilterCommandRefusesAVanishingUidCondition) {
  bvtest::ScratchDir dir;
  bvtest::CaptureDiag quiet;
  for (const auto& c : bv::command_table()) {
    std::string name = c.name;
    if (name.rfind("init_table_", 0) != 0) continue;
    auto o = bv::dispatch_command(name, {{"dbDir", dir.path()}, {"isPro", "false"}});
    ASSERT_TRUE(o.resolved) << name << ": " << o.text;
  }
  auto main_db = bv::open_database(dir.path(), true);
  ASSERT_TRUE(main_db.is_ok());
  auto assets = bv::open_assets_database(dir.path(), true);
  ASSERT_TRUE(assets.is_ok());
  const auto tables = main_tables();
  for (const auto* desc : tables) seed(**main_db, *desc);
  seed(*(*assets)->conn, bv::afile_table());
  const std::vector<const bv::TableDesc*> asset_tables = {&bv::afile_table()};
  const std::string before = snapshot(**main_db, tables) + snapshot(*(*assets)->conn, asset_tables);
  size_t seeded = 0;
  for (size_t at = before.find("\"uid\":\"bob\""); at != std::string::npos; at = before.find("\"uid\":\"bob\"", at + 1))
    ++seeded;
  ASSERT_GE(seeded, 10u) << before;

  const char* kConditions[] = {
      R"("$and":{"uid":{"$EQ":"alice"},"id":{"$gt":0}})",
      R"("$and":{"uid":{"$eq":null},"id":{"$gt":0}})",
      R"("$and":{"UID":{},"id":{"$gt":0}})",
      R"("$or":{"uid":{"$eq":"alice"},"id":{"$gt":0}})",
      R"("$or":{"id":{"$gt":0}},"$and":{"uid":{"$eq":"alice"}})",
  };
  int commands = 0;
  for (const auto& c : bv::command_table()) {
    bool takes_filter = false;
    for (const auto& a : c.args) takes_filter |= is_filter_key(a.key);
    if (!takes_filter) continue;
    ++commands;
    for (const char* cond : kConditions) {
      SCOPED_TRACE(std::string(c.name) + " with " + cond);
      json args = json::object();
      for (const auto& a : c.args) {
        const std::string key = a.key;
        if (key == "filterWithSet" || key == "thenWithSet")
          args[key] = std::string(R"({"$set":{"uid":"mallory"},)") + cond + "}";
        else if (is_filter_key(key)) args[key] = std::string("{") + cond + "}";
        else if (a.type == bv::ArgType::Int32) args[key] = -1;
        else if (a.type == bv::ArgType::Int64) args[key] = 0;
        else if (a.type == bv::ArgType::Bool) args[key] = false;
        else if (key == "ids") args[key] = "[]";
        else if (key == "uid" || key == "author") args[key] = "alice";
        else args[key] = "";
      }
      auto o = bv::dispatch_command(c.name, args);
      if (!o.resolved) continue;  // rejected before any store ran
      json reply = json::parse(o.text);
      const json& data = reply["data"];
      // A find answers no row; a count, an update or a delete answers -1.
      if (data.is_array()) {
        EXPECT_TRUE(data.empty()) << o.text;
      } else if (data.is_number()) {
        EXPECT_LT(data.get<int64_t>(), 0) << o.text;
      }
    }
  }
  EXPECT_GT(commands, 40);
  EXPECT_EQ(snapshot(**main_db, tables) + snapshot(*(*assets)->conn, asset_tables), before);
}

}  // namespace
