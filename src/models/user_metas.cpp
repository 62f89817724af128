/*
 * Keeps one profile row per account in user_meta and answers the commands that create the table
 * and insert, find, update and delete its rows. Each command takes the connection from slot() and
 * passes it to a shared helper that runs the statement and builds the reply. user_meta_table() is
 * the single description of the columns that creating, reading and finding rely on.
 */
#include "models/user_metas.h"

#include "base/diag.h"
#include "models/snowflake.h"
#include "models/table_commands.h"
#include "models/utils.h"

namespace bv {

namespace {

Slot& slot() {
  static Slot s("user_metas");
  return s;
}

}  // namespace

const TableDesc& user_meta_table() {
  static const TableDesc desc{
      .table = "user_meta",
      .record_name = "UserMeta",
      .columns = join(
          {{
              int64_col("id", "INTEGER PRIMARY KEY").new_id().optional().null_absent().id_or_text().positive(),
              text_col("uid", "TEXT NOT NULL"),
              text_col("avatar", "TEXT").optional().null_absent(),
              text_col("fullname", "TEXT"),
              text_col("mobile", "TEXT"),
              text_col("alipay_username", "TEXT"),
              text_col("alipay_userid", "TEXT"),
              text_col("wechat_username", "TEXT"),
              text_col("wechat_userid", "TEXT"),
          },
          account_record_tail()}),
      .constraints = {"UNIQUE (uid)"},
      .index_columns = {"updated_at"},
      .ids = IdTable::UserMeta,
  };
  return desc;
}

json new_user_meta(bool with_id) { return user_meta_table().fresh(with_id); }

Reply init_table_user_meta(const std::string& db_dir, const std::string& is_pro) {
  return init_table_reply(slot().get_for_init(db_dir, is_pro), user_meta_table());
}

Reply insert_user_metas(const std::string& user_metas_json) {
  NewRecords how{.desc = user_meta_table(), .what = "the profiles", .exists_label = "UserMetas"};
  // The record is filled in two passes: here the drawn id gives way to the element's own where it
  // has one, and finish reads the full element into the same record.
  how.start = [](const json& el) -> Result<json> {
    json profile = new_user_meta(true);
    if (auto st = user_meta_table().read_input(el, profile, {"id"}); !st) return st;
    return profile;
  };
  how.finish = [](const json& el, json& profile) { return user_meta_table().read_input(el, profile); };
  return insert_new_records(slot(), how, user_metas_json);
}

Reply find_user_metas(const std::string& filter, int32_t p_num, int32_t p_size) {
  return find_reply(slot().get(), user_meta_table(), filter, p_num, p_size);
}

Reply update_user_metas(const std::string& filter_with_set) {
  Reply r;
  std::string err;
  // Parsing first lets malformed JSON answer with the parser's own message; without this step it
  // would end in the general text passed to update_reply below.
  if (!parse_json(filter_with_set, &err)) {
    r.code = 1;
    r.msg = "Error " + err;
    return r;
  }
  return update_reply(slot().get(), "user_meta", filter_with_set, true, "No user_meta updated, please check log", 1);
}

Reply delete_user_metas(const std::string& filter) {
  return delete_reply(slot().get(), "user_meta", filter, "No user_meta deleted, please check log");
}

}  // namespace bv
