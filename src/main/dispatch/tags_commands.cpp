// The tag and tag history commands, in the command table's argument order.
#include "main/dispatch/store_commands.h"
#include "models/tag_revisions.h"
#include "models/tags.h"

namespace bv {

// Each index is the argument's place in the call, counted from 0, and must agree with the
// parameter order of the function called.
void register_tags_commands(StoreRegistry& reg) {
  reg.add("init_table_tag", [](const Args& a) { return init_table_tag(a.text(0), a.text(1)); });
  reg.add("insert_tags",
          [](const Args& a) { return insert_tags(a.text(0), a.text(1), a.text(2), a.text(3), a.text(4)); });
  reg.add("find_tags", [](const Args& a) { return find_tags(a.text(0), a.i32(1), a.i32(2)); });
  // Six texts, one more than insert_tags; as they share a type, a wrong order would compile.
  reg.add("update_tags",
          [](const Args& a) { return update_tags(a.text(0), a.text(1), a.text(2), a.text(3), a.text(4), a.text(5)); });
  // The same six texts as positions 0 to 5, then a 64-bit number at 6.
  reg.add("update_tags_move", [](const Args& a) {
    return update_tags_move(a.text(0), a.text(1), a.text(2), a.text(3), a.text(4), a.text(5), a.i64(6));
  });
  reg.add("delete_tags",
          [](const Args& a) { return delete_tags(a.text(0), a.text(1), a.text(2), a.text(3), a.text(4), a.text(5)); });
  reg.add("new_tag_id", [](const Args&) { return new_tag_id(); });
  // Two texts push the integers to 2 and 3, whereas find_tags has them at 1 and 2.
  reg.add("find_tags_with_note_cnt",
          [](const Args& a) { return find_tags_with_note_cnt(a.text(0), a.text(1), a.i32(2), a.i32(3)); });
  reg.add("sync_tags",
          [](const Args& a) { return sync_tags(a.text(0), a.text(1), a.text(2), a.text(3), a.text(4), a.text(5)); });

  // The revision commands below call the functions for tag history, whose insert and delete take
  // one text in place of the five and six above.
  reg.add("init_table_tag_revision", [](const Args& a) { return init_table_tag_revision(a.text(0), a.text(1)); });
  reg.add("insert_tag_revisions", [](const Args& a) { return insert_tag_revisions(a.text(0)); });
  reg.add("find_tag_revisions", [](const Args& a) { return find_tag_revisions(a.text(0), a.i32(1), a.i32(2)); });
  reg.add("delete_tag_revisions", [](const Args& a) { return delete_tag_revisions(a.text(0)); });
  reg.add("new_tag_revision_id", [](const Args&) { return new_tag_revision_id(); });
}

}  // namespace bv
