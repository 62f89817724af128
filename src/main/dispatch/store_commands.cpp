/*
 * Fills one registry with the commands of eight store modules by passing the same reference to
 * each module's register function in turn.
 */
#include "main/dispatch/store_commands.h"

namespace bv {

void register_store_commands(StoreRegistry& reg) {
  register_accounts_commands(reg);
  register_notebooks_commands(reg);
  register_tags_commands(reg);
  register_cli_commands(reg);
  register_note_revisions_commands(reg);
  register_files_commands(reg);
  register_notes_commands(reg);
  register_sys_codes_commands(reg);
}

}  // namespace bv
