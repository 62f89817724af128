#include "main/dispatch/store_commands.h"

namespace bv {

void register_store_commands(StoreRegistry& reg) {
  register_accounts_commands(reg);
  register_notes_commands(reg);
  register_sys_codes_commands(reg);
}

}  // namespace bv
