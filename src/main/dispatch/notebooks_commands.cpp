// The notebook and notebook history commands, in the command table's
// argument order.
#include "main/dispatch/store_commands.h"
#include "models/notebook_revisions.h"
#include "models/notebooks.h"

namespace bv {

// Commands are bound by position: the number given to an accessor is the argument's place in the
// call, counted from 0.
void register_notebooks_commands(StoreRegistry& reg) {
  reg.add("init_table_notebook", [](const Args& a) { return init_table_notebook(a.text(0), a.text(1)); });
  // All five arguments are texts, so the compiler cannot catch two swapped indexes; the order has
  // to be compared with the declaration.
  reg.add("insert_notebooks",
          [](const Args& a) { return insert_notebooks(a.text(0), a.text(1), a.text(2), a.text(3), a.text(4)); });
  reg.add("find_notebooks", [](const Args& a) { return find_notebooks(a.text(0), a.i32(1), a.i32(2)); });
  // A second text precedes the integers, which therefore sit at 2 and 3, not at 1 and 2 as in
  // find_notebooks.
  reg.add("find_notebooks_with_note_cnt",
          [](const Args& a) { return find_notebooks_with_note_cnt(a.text(0), a.text(1), a.i32(2), a.i32(3)); });
  reg.add("update_notebooks", [](const Args& a) {
    return update_notebooks(a.text(0), a.text(1), a.text(2), a.text(3), a.text(4), a.text(5));
  });
  // Seven texts fill 0 to 6 and the last argument, at 7, is read as 64 bits, unlike the 32-bit
  // pairs of the find commands.
  reg.add("update_notebooks_move", [](const Args& a) {
    return update_notebooks_move(a.text(0), a.text(1), a.text(2), a.text(3), a.text(4), a.text(5), a.text(6), a.i64(7));
  });
  reg.add("delete_notebooks", [](const Args& a) {
    return delete_notebooks(a.text(0), a.text(1), a.text(2), a.text(3), a.text(4), a.text(5));
  });
  reg.add("count_notebooks", [](const Args& a) { return count_notebooks(a.text(0)); });
  reg.add("new_notebook_id", [](const Args&) { return new_notebook_id(); });
  reg.add("get_notebook_path_by_id", [](const Args& a) { return get_notebook_path_by_id(a.text(0)); });
  // Takes six texts, the same shape as update_notebooks and delete_notebooks, so a mix-up between
  // the three would still compile.
  reg.add("sync_notebooks", [](const Args& a) {
    return sync_notebooks(a.text(0), a.text(1), a.text(2), a.text(3), a.text(4), a.text(5));
  });

  // From here on the calls go to the notebook revision functions, which take at most one text and
  // two integers apart from this two-text init.
  reg.add("init_table_notebook_revision",
          [](const Args& a) { return init_table_notebook_revision(a.text(0), a.text(1)); });
  reg.add("insert_notebook_revisions", [](const Args& a) { return insert_notebook_revisions(a.text(0)); });
  reg.add("find_notebook_revisions",
          [](const Args& a) { return find_notebook_revisions(a.text(0), a.i32(1), a.i32(2)); });
  reg.add("delete_notebook_revisions", [](const Args& a) { return delete_notebook_revisions(a.text(0)); });
  reg.add("new_notebook_revision_id", [](const Args&) { return new_notebook_revision_id(); });
}

}  // namespace bv
