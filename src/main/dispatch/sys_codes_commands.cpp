// The per-user settings store's commands.
#include "main/dispatch/store_commands.h"
#include "models/sys_codes.h"

namespace bv {

// Insert, update and delete take a single text each, so the whole request travels in argument 0.
void register_sys_codes_commands(StoreRegistry& reg) {
  reg.add("init_table_sys_code", [](const Args& a) { return init_table_sys_code(a.text(0), a.text(1)); });
  reg.add("insert_sys_codes", [](const Args& a) { return insert_sys_codes(a.text(0)); });
  // The one command here with numbers: two 32-bit integers follow the text, at 1 and 2.
  reg.add("find_sys_codes", [](const Args& a) { return find_sys_codes(a.text(0), a.i32(1), a.i32(2)); });
  reg.add("update_sys_codes", [](const Args& a) { return update_sys_codes(a.text(0)); });
  reg.add("delete_sys_codes", [](const Args& a) { return delete_sys_codes(a.text(0)); });
}

}  // namespace bv
