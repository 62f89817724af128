// The attachment store's commands.
#include "main/dispatch/store_commands.h"
#include "models/files.h"

namespace bv {

// Arguments are passed on by position, so an index and its typed accessor must change together
// with the model function's parameter list.
void register_files_commands(StoreRegistry& reg) {
  reg.add("init_table_file", [](const Args& a) { return init_table_file(a.text(0), a.text(1)); });
  reg.add("insert_afile", [](const Args& a) { return insert_afile(a.text(0), a.text(1)); });
  // Three texts come first, so the flag sits at 3 and the integers at 4 and 5; find_afiles has one
  // text and its flag at 1.
  reg.add("find_afile", [](const Args& a) {
    return find_afile(a.text(0), a.text(1), a.text(2), a.boolean(3), a.i32(4), a.i32(5));
  });
  reg.add("find_afiles", [](const Args& a) { return find_afiles(a.text(0), a.boolean(1), a.i32(2), a.i32(3)); });
  reg.add("update_afiles", [](const Args& a) { return update_afiles(a.text(0)); });
  reg.add("delete_afiles", [](const Args& a) { return delete_afiles(a.text(0)); });
  reg.add("delete_cached_afiles", [](const Args&) { return delete_cached_afiles(); });
}

}  // namespace bv
