// The commands of the accounts, profile, interface state and chat stores.
#include "main/dispatch/store_commands.h"
#include "models/chat_msgs.h"
#include "models/chats.h"
#include "models/states.h"
#include "models/user_metas.h"
#include "models/users.h"

namespace bv {

// Each lambda picks its arguments by position, and the positions must follow the parameter order
// of the store function it calls. Two texts, or two 32-bit numbers, exchanged by mistake would
// still compile, so check the order against the keys in command_table.cpp when a signature
// changes.
void register_accounts_commands(StoreRegistry& reg) {
  // Position 0 is the value keyed dbDir in the command table and position 1 the one keyed isPro,
  // which is read here as text, not as a boolean.
  reg.add("init_table_user", [](const Args& a) { return init_table_user(a.text(0), a.text(1)); });
  reg.add("insert_users", [](const Args& a) { return insert_users(a.text(0)); });
  // The filter comes first, then pNum and pSize: the arguments (f, 1, 20) become find_users(f, 1,
  // 20).
  reg.add("find_users", [](const Args& a) { return find_users(a.text(0), a.i32(1), a.i32(2)); });
  // One text carries both the filter and the values to set, so there is no second argument to
  // read.
  reg.add("update_users", [](const Args& a) { return update_users(a.text(0)); });
  reg.add("delete_users", [](const Args& a) { return delete_users(a.text(0)); });
  reg.add("count_users", [](const Args& a) { return count_users(a.text(0)); });
  // Takes no arguments, so the lambda leaves its parameter unnamed and ignores whatever was
  // passed.
  reg.add("login_local_anon", [](const Args&) { return login_local_anon(); });

  // This group has no count command, and the command table has none for it either.
  reg.add("init_table_user_meta", [](const Args& a) { return init_table_user_meta(a.text(0), a.text(1)); });
  reg.add("insert_user_metas", [](const Args& a) { return insert_user_metas(a.text(0)); });
  reg.add("find_user_metas", [](const Args& a) { return find_user_metas(a.text(0), a.i32(1), a.i32(2)); });
  reg.add("update_user_metas", [](const Args& a) { return update_user_metas(a.text(0)); });
  reg.add("delete_user_metas", [](const Args& a) { return delete_user_metas(a.text(0)); });

  reg.add("init_table_state", [](const Args& a) { return init_table_state(a.text(0), a.text(1)); });
  reg.add("insert_states", [](const Args& a) { return insert_states(a.text(0)); });
  reg.add("find_states", [](const Args& a) { return find_states(a.text(0), a.i32(1), a.i32(2)); });
  reg.add("update_states", [](const Args& a) { return update_states(a.text(0)); });
  reg.add("delete_states", [](const Args& a) { return delete_states(a.text(0)); });
  reg.add("count_states", [](const Args& a) { return count_states(a.text(0)); });

  reg.add("init_table_chat", [](const Args& a) { return init_table_chat(a.text(0), a.text(1)); });
  reg.add("insert_chats", [](const Args& a) { return insert_chats(a.text(0)); });
  reg.add("find_chats", [](const Args& a) { return find_chats(a.text(0), a.i32(1), a.i32(2)); });
  reg.add("update_chats", [](const Args& a) { return update_chats(a.text(0)); });
  reg.add("delete_chats", [](const Args& a) { return delete_chats(a.text(0)); });
  reg.add("count_chats", [](const Args& a) { return count_chats(a.text(0)); });

  reg.add("init_table_chat_msg", [](const Args& a) { return init_table_chat_msg(a.text(0), a.text(1)); });
  reg.add("insert_chat_msgs", [](const Args& a) { return insert_chat_msgs(a.text(0)); });
  reg.add("find_chat_msgs", [](const Args& a) { return find_chat_msgs(a.text(0), a.i32(1), a.i32(2)); });
  reg.add("update_chat_msgs", [](const Args& a) { return update_chat_msgs(a.text(0)); });
  reg.add("delete_chat_msgs", [](const Args& a) { return delete_chat_msgs(a.text(0)); });
  // Counting takes the filter alone, without the two page numbers that the find command needs.
  reg.add("count_chat_msgs", [](const Args& a) { return count_chat_msgs(a.text(0)); });
}

}  // namespace bv
