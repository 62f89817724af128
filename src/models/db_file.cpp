/*
 * Opens the attachment database and keeps its outcome in one process-wide slot. The first init
 * call stores either the connection or the error text; later calls, from init or the plain getter,
 * answer from that slot.
 */
#include "models/db_file.h"

#include <unistd.h>

namespace bv {

namespace {
struct AssetsSlot {
  std::unique_ptr<AssetsDb> db;
  std::optional<std::string> failed;
};
AssetsSlot& assets_slot() {
  static AssetsSlot slot;
  return slot;
}

// The arguments count only while the slot is empty. A stored error is answered again without
// another attempt to open.
Result<AssetsDb*> fill(const std::string& db_dir, bool no_key) {
  auto& slot = assets_slot();
  if (slot.failed) return Status::error(*slot.failed);
  if (slot.db) return slot.db.get();
  auto r = open_assets_database(db_dir, no_key);
  if (!r) {
    slot.failed = r.error();
    return r.status();
  }
  slot.db = std::move(r.value());
  // The slot keeps ownership; callers borrow the pointer.
  return slot.db.get();
}
}  // namespace

Result<std::unique_ptr<AssetsDb>> open_assets_database(const std::string& db_dir, bool no_key) {
  std::string dir = db_dir;
  if (dir.empty()) {
    auto exe = executable_dir();
    if (!exe) return exe.status();
    dir = *exe;
  }
  std::string assets_dir = dir + "/assets";
  // In a folder that cannot be written the attachments' folder is read
  // where it is, and is not made where it is missing.
  if (auto st = make_dirs(assets_dir); !st && ::access(dir.c_str(), W_OK) == 0) return st;
  auto conn = open_db_file(dir, kAssetsFileName, no_key, kAssetsFallbackLen);
  if (!conn) return conn.status();
  auto out = std::make_unique<AssetsDb>();
  out->assets_dir = assets_dir;
  out->conn = std::move(conn.value());
  return out;
}

Result<AssetsDb*> init_assets_database(const std::string& db_dir, const std::string& is_pro) {
  return fill(db_dir, is_pro != "true");
}

Result<AssetsDb*> get_assets_database() {
  if (!assets_slot().db && !assets_slot().failed)
    return Status::error("the attachment store has no connection: its table's creation command has not run");
  // The slot holds a connection or an error by now, so fill returns before these arguments could
  // open anything.
  return fill("", true);
}

}  // namespace bv
