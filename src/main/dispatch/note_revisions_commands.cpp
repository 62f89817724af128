// The note revision history's commands.
#include "main/dispatch/store_commands.h"
#include "models/note_revisions.h"

namespace bv {

// The lambdas capture nothing, so what is registered here holds no reference to this function's
// locals.
void register_note_revisions_commands(StoreRegistry& reg) {
  reg.add("init_table_note_revision", [](const Args& a) { return init_table_note_revision(a.text(0), a.text(1)); });
  reg.add("insert_note_revisions", [](const Args& a) { return insert_note_revisions(a.text(0)); });
  // The first text is followed by two 32-bit integers at 1 and 2, read with i32 rather than text.
  reg.add("find_note_revisions", [](const Args& a) { return find_note_revisions(a.text(0), a.i32(1), a.i32(2)); });
  reg.add("delete_note_revisions", [](const Args& a) { return delete_note_revisions(a.text(0)); });
  reg.add("new_note_revision_id", [](const Args&) { return new_note_revision_id(); });
}

}  // namespace bv
