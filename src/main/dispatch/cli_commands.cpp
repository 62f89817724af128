// The operation log's commands.
#include "main/dispatch/store_commands.h"
#include "models/cli.h"

namespace bv {

// Log rows can be inserted, found and deleted here, but no command updates or counts them.
// Arguments are read by position, in the store function's parameter order.
void register_cli_commands(StoreRegistry& reg) {
  reg.add("init_table_cli", [](const Args& a) { return init_table_cli(a.text(0), a.text(1)); });
  reg.add("insert_clis", [](const Args& a) { return insert_clis(a.text(0)); });
  reg.add("find_clis", [](const Args& a) { return find_clis(a.text(0), a.i32(1), a.i32(2)); });
  reg.add("delete_clis", [](const Args& a) { return delete_clis(a.text(0)); });
}

}  // namespace bv
