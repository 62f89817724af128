// The program's command table: each command's name, its arguments' keys in
// reading order and the store function they are passed to, on one line. The
// arguments' types are those of the function's parameters.
#include "main/dispatch/command.h"
#include "models/chat_msgs.h"
#include "models/chats.h"
#include "models/cli.h"
#include "models/db_check.h"
#include "models/files.h"
#include "models/note_revisions.h"
#include "models/note_tags.h"
#include "models/notebook_revisions.h"
#include "models/notebooks.h"
#include "models/notes.h"
#include "models/states.h"
#include "models/sys_codes.h"
#include "models/tag_revisions.h"
#include "models/tags.h"
#include "models/user_metas.h"
#include "models/users.h"

namespace bv {

// A line compiles only if the store function returns a Reply and has one key for each parameter.
// Default arguments are lost through the function pointer, so such a parameter needs a key too.
// What the compiler cannot see is a pair of keys exchanged between parameters of the same type:
// the call would still succeed, with the values swapped. Names and keys are matched exactly
// against what the page sends, so renaming one here means renaming it there. Each listed key is
// required, since dispatch rejects a call that lacks one, while extra keys go unnoticed.
const std::vector<Command>& command_table() {
  // Built on the first call and shared by later ones; the language makes this initialization
  // happen once even if several threads arrive together, and being const the table then needs no
  // lock. Lookup goes from the top and stops at the first match, so a second line with the same
  // name would never be reached. Command and ArgSpec keep bare character pointers, which is why
  // names and keys are literals that live as long as the program. Changing a store function's
  // parameter from int32 to int64 widens the accepted range with no edit to its line.
  static const std::vector<Command> table = {
      command("init_table_user", init_table_user, "dbDir", "isPro"),
      command("insert_users", insert_users, "usersJson"),
      command("find_users", find_users, "filter", "pNum", "pSize"),
      command("update_users", update_users, "filterWithSet"),
      command("delete_users", delete_users, "filter"),
      command("count_users", count_users, "filter"),
      command("login_local_anon", login_local_anon),
      command("init_table_user_meta", init_table_user_meta, "dbDir", "isPro"),
      command("insert_user_metas", insert_user_metas, "userMetasJson"),
      command("find_user_metas", find_user_metas, "filter", "pNum", "pSize"),
      command("update_user_metas", update_user_metas, "filterWithSet"),
      command("delete_user_metas", delete_user_metas, "filter"),
      command("init_table_state", init_table_state, "dbDir", "isPro"),
      command("insert_states", insert_states, "statesJson"),
      command("find_states", find_states, "filter", "pNum", "pSize"),
      command("update_states", update_states, "filterWithSet"),
      command("update_states_together", update_states_together, "filterWithSet", "thenWithSet"),
      command("delete_states", delete_states, "filter"),
      command("count_states", count_states, "filter"),
      command("init_table_note", init_table_note, "dbDir", "isPro"),
      command("insert_notes", insert_notes, "notesJson", "tagIds", "key", "cli", "author", "authorname"),
      command("find_notes", find_notes, "filter", "pNum", "pSize"),
      command("find_notes_by_tag", find_notes_by_tag, "filter", "tid", "pNum", "pSize"),
      command("find_note_items", find_note_items, "filter", "tid", "key", "pNum", "pSize"),
      command("find_note_ids", find_note_ids, "filter", "tid", "key"),
      command("find_note_row_num", find_note_row_num, "filter", "id"),
      command("find_note_row_num_by_tag", find_note_row_num_by_tag, "filter", "tagId", "id"),
      command("update_notes", update_notes, "filterWithSet", "ids", "key", "cli", "keyRev", "author", "authorname"),
      command("update_notes_logged", update_notes_logged, "filterWithSet", "ids", "key", "cli", "keyRev", "author",
              "authorname"),
      command("update_note_content_logged", update_note_content_logged, "spliceJson", "key", "cli", "author",
              "authorname"),
      command("update_notes_move", update_notes_move, "nids", "bid", "key", "cli", "author", "authorname", "timestamp"),
      command("delete_notes", delete_notes, "filter", "key", "cli", "author", "authorname"),
      command("count_notes", count_notes, "filter"),
      command("new_note_id", new_note_id),
      command("new_note_init", new_note_init),
      command("sync_notes", sync_notes, "notesJson", "delIds", "key", "cli", "author", "authorname"),
      command("init_table_note_tag", init_table_note_tag, "dbDir", "isPro"),
      command("update_note_tags", update_note_tags, "newNoteTagsJson", "delNoteTagsJson", "key", "cli", "author",
              "authorname", "timestamp"),
      command("find_note_tags", find_note_tags, "filter", "pNum", "pSize"),
      command("count_note_tags", count_note_tags, "filter"),
      command("init_table_notebook", init_table_notebook, "dbDir", "isPro"),
      command("insert_notebooks", insert_notebooks, "notebooksJson", "key", "cli", "author", "authorname"),
      command("find_notebooks", find_notebooks, "filter", "pNum", "pSize"),
      command("find_notebooks_with_note_cnt", find_notebooks_with_note_cnt, "filter", "filterNote", "pNum", "pSize"),
      command("update_notebooks", update_notebooks, "filterWithSet", "ids", "key", "cli", "author", "authorname"),
      command("update_notebooks_move", update_notebooks_move, "bid", "pid", "siblings", "key", "cli", "author",
              "authorname", "timestamp"),
      command("delete_notebooks", delete_notebooks, "filter", "uid", "key", "cli", "author", "authorname"),
      command("count_notebooks", count_notebooks, "filter"),
      command("new_notebook_id", new_notebook_id),
      command("get_notebook_path_by_id", get_notebook_path_by_id, "id"),
      command("sync_notebooks", sync_notebooks, "notebooksJson", "delIds", "key", "cli", "author", "authorname"),
      command("init_table_tag", init_table_tag, "dbDir", "isPro"),
      command("insert_tags", insert_tags, "tagsJson", "key", "cli", "author", "authorname"),
      command("find_tags", find_tags, "filter", "pNum", "pSize"),
      command("update_tags", update_tags, "filterWithSet", "ids", "key", "cli", "author", "authorname"),
      command("update_tags_move", update_tags_move, "uid", "siblings", "key", "cli", "author", "authorname",
              "timestamp"),
      command("delete_tags", delete_tags, "filter", "uid", "key", "cli", "author", "authorname"),
      command("new_tag_id", new_tag_id),
      command("find_tags_with_note_cnt", find_tags_with_note_cnt, "filter", "filterNote", "pNum", "pSize"),
      command("sync_tags", sync_tags, "tagsJson", "delIds", "key", "cli", "author", "authorname"),
      command("init_table_sys_code", init_table_sys_code, "dbDir", "isPro"),
      command("insert_sys_codes", insert_sys_codes, "codesJson"),
      command("find_sys_codes", find_sys_codes, "filter", "pNum", "pSize"),
      command("update_sys_codes", update_sys_codes, "filterWithSet"),
      command("delete_sys_codes", delete_sys_codes, "filter"),
      command("init_table_chat", init_table_chat, "dbDir", "isPro"),
      command("insert_chats", insert_chats, "chatsJson"),
      command("find_chats", find_chats, "filter", "pNum", "pSize"),
      command("update_chats", update_chats, "filterWithSet"),
      command("delete_chats", delete_chats, "filter"),
      command("count_chats", count_chats, "filter"),
      command("init_table_note_revision", init_table_note_revision, "dbDir", "isPro"),
      command("insert_note_revisions", insert_note_revisions, "revisionsJson"),
      command("find_note_revisions", find_note_revisions, "filter", "pNum", "pSize"),
      command("delete_note_revisions", delete_note_revisions, "filter"),
      command("new_note_revision_id", new_note_revision_id),
      command("init_table_notebook_revision", init_table_notebook_revision, "dbDir", "isPro"),
      command("insert_notebook_revisions", insert_notebook_revisions, "revisionsJson"),
      command("find_notebook_revisions", find_notebook_revisions, "filter", "pNum", "pSize"),
      command("delete_notebook_revisions", delete_notebook_revisions, "filter"),
      command("new_notebook_revision_id", new_notebook_revision_id),
      command("init_table_tag_revision", init_table_tag_revision, "dbDir", "isPro"),
      command("insert_tag_revisions", insert_tag_revisions, "revisionsJson"),
      command("find_tag_revisions", find_tag_revisions, "filter", "pNum", "pSize"),
      command("delete_tag_revisions", delete_tag_revisions, "filter"),
      command("new_tag_revision_id", new_tag_revision_id),
      command("init_table_chat_msg", init_table_chat_msg, "dbDir", "isPro"),
      command("insert_chat_msgs", insert_chat_msgs, "chatMsgsJson"),
      command("find_chat_msgs", find_chat_msgs, "filter", "pNum", "pSize"),
      command("update_chat_msgs", update_chat_msgs, "filterWithSet"),
      command("delete_chat_msgs", delete_chat_msgs, "filter"),
      command("count_chat_msgs", count_chat_msgs, "filter"),
      command("init_table_cli", init_table_cli, "dbDir", "isPro"),
      command("insert_clis", insert_clis, "clisJson"),
      command("find_clis", find_clis, "filter", "pNum", "pSize"),
      command("delete_clis", delete_clis, "filter"),
      command("init_table_file", init_table_file, "dbDir", "isPro"),
      command("insert_afile", insert_afile, "afileMeta", "afilePart"),
      command("find_afile", find_afile, "uid", "name", "ext", "forceNew", "pNum", "pSize"),
      command("find_afiles", find_afiles, "uid", "synced", "pNum", "pSize"),
      command("update_afiles", update_afiles, "filterWithSet"),
      command("delete_afiles", delete_afiles, "filter"),
      command("replace_afile", replace_afile, "uid", "stagingName", "name", "ext", "partCount"),
      command("delete_cached_afiles", delete_cached_afiles),
      command("check_db_files", check_db_files, "dbDir", "isPro"),
      command("set_aside_damaged_db", set_aside_damaged_db, "dbDir", "isPro"),
  };
  // The reference stays valid for later calls, and because the table never changes, dispatch can
  // hold a pointer to one of its entries while the command runs.
  return table;
}

}  // namespace bv
