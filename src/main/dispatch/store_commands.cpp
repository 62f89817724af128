#include "main/dispatch/store_commands.h"

namespace bv {

void register_store_commands(StoreRegistry& reg) {
  register_accounts_commands(reg);
  register_notebooks_commands(reg);
  register_tags_commands(reg);
}

}  // namespace bv
