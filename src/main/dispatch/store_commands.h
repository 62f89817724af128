// Each store module wires its commands into the registry here.
#pragma once

#include "main/dispatch/dispatcher.h"

namespace bv {

// Every store that has landed.
void register_store_commands(StoreRegistry& reg);

void register_accounts_commands(StoreRegistry& reg);
void register_notebooks_commands(StoreRegistry& reg);
void register_tags_commands(StoreRegistry& reg);
void register_cli_commands(StoreRegistry& reg);
void register_note_revisions_commands(StoreRegistry& reg);
void register_files_commands(StoreRegistry& reg);
void register_notes_commands(StoreRegistry& reg);
void register_sys_codes_commands(StoreRegistry& reg);

}  // namespace bv
