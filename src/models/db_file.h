// The attachment database `assets.db`: it lies in the database folder beside
// `ferrowick.db`, and the folder `assets` beside it holds the written-out
// files. One process-wide slot, filled by the attachment store's creation command.
//
// Threading: main thread only.
#pragma once

#include <memory>
#include <string>

#include "models/db.h"

namespace bv {

struct AssetsDb {
  std::string assets_dir;
  std::unique_ptr<Db> conn;
};

// Opens `assets.db` in dbDir and creates the `assets` folder beside it.
Result<std::unique_ptr<AssetsDb>> open_assets_database(const std::string& db_dir, bool no_key);

// The slot for `init_table_file`: opens with these arguments when empty.
Result<AssetsDb*> init_assets_database(const std::string& db_dir, const std::string& is_pro);

// The slot for the attachment store's other commands: a failure while
// `init_table_file` has not run.
Result<AssetsDb*> get_assets_database();

}  // namespace bv
