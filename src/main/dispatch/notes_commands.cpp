// The notes store's commands: the note and note_tag tables.
#include "main/dispatch/store_commands.h"
#include "models/note_tags.h"
#include "models/notes.h"

namespace bv {

// Both tables are registered in one pass, the note commands first and the note_tag commands after
// them; the names keep them apart.
void register_notes_commands(StoreRegistry& reg) {
  reg.add("init_table_note", [](const Args& a) { return init_table_note(a.text(0), a.text(1)); });
  // Six texts in a row give the compiler nothing to check, so their order must follow insert_notes
  // exactly.
  reg.add("insert_notes", [](const Args& a) {
    return insert_notes(a.text(0), a.text(1), a.text(2), a.text(3), a.text(4), a.text(5));
  });
  reg.add("find_notes", [](const Args& a) { return find_notes(a.text(0), a.i32(1), a.i32(2)); });
  reg.add("find_notes_by_tag",
          [](const Args& a) { return find_notes_by_tag(a.text(0), a.text(1), a.i32(2), a.i32(3)); });
  // The second argument is read as 64 bits here, while find_notes reads a 32-bit integer at the
  // same index.
  reg.add("find_note_row_num", [](const Args& a) { return find_note_row_num(a.text(0), a.i64(1)); });
  // Both numbers after the text are 64-bit, so swapping 1 and 2 would compile and go unnoticed.
  reg.add("find_note_row_num_by_tag",
          [](const Args& a) { return find_note_row_num_by_tag(a.text(0), a.i64(1), a.i64(2)); });
  // Seven texts, one more than insert_notes, and no number.
  reg.add("update_notes", [](const Args& a) {
    return update_notes(a.text(0), a.text(1), a.text(2), a.text(3), a.text(4), a.text(5), a.text(6));
  });
  // Six texts come before the 64-bit number, which puts it at 6; update_note_tags below has the
  // same layout.
  reg.add("update_notes_move", [](const Args& a) {
    return update_notes_move(a.text(0), a.text(1), a.text(2), a.text(3), a.text(4), a.text(5), a.i64(6));
  });
  reg.add("delete_notes",
          [](const Args& a) { return delete_notes(a.text(0), a.text(1), a.text(2), a.text(3), a.text(4)); });
  reg.add("count_notes", [](const Args& a) { return count_notes(a.text(0)); });
  // This command and new_note_init ignore their arguments, hence the unnamed parameter.
  reg.add("new_note_id", [](const Args&) { return new_note_id(); });
  reg.add("new_note_init", [](const Args&) { return new_note_init(); });
  reg.add("sync_notes", [](const Args& a) {
    return sync_notes(a.text(0), a.text(1), a.text(2), a.text(3), a.text(4), a.text(5));
  });
  reg.add("init_table_note_tag", [](const Args& a) { return init_table_note_tag(a.text(0), a.text(1)); });
  reg.add("update_note_tags", [](const Args& a) {
    return update_note_tags(a.text(0), a.text(1), a.text(2), a.text(3), a.text(4), a.text(5), a.i64(6));
  });
  reg.add("find_note_tags", [](const Args& a) { return find_note_tags(a.text(0), a.i32(1), a.i32(2)); });
  reg.add("count_note_tags", [](const Args& a) { return count_note_tags(a.text(0)); });
}

}  // namespace bv
