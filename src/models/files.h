// The attachment store, table `afile` of `assets.db`: every file a user puts
// into a note, as base64 parts numbered from 0, and the written-out copies in
// the assets folder that the web view shows.
//
// Columns: id (snowflake, worker 15, or the caller's id), uid, name (the file
// key up to its last "."), ext (after it), idx (part number), part (base64),
// synced (0/1), updated_at, created_at; UNIQUE (uid, name, ext, idx).
//
// Replies: insert_afile "Ok Num: {}, Err Num: {}, Exists Num: {}" and [];
// find_afile [path] or []; find_afiles [path, ...]; update_afiles and
// delete_afiles the number of rows, or -1; replace_afile the number of parts
// that took the file's name, or -1; delete_cached_afiles [].
//
// Written-out files lie in a folder of their account inside the assets
// folder, so one account's file is never served to or overwritten by another
// with a file of the same name. File names come from the page and from synced
// content, so a name or ext that could reach outside that folder, or that no
// file system entry can carry, is refused everywhere. A file is written out
// only when its parts run 0, 1, 2, ... without a gap, through a temporary
// file renamed into place (mode 0600, folders 0700), so a reader never sees
// half a file and a failed write keeps the previous copy.
//
// Threading: main thread only; the id generator has its own lock.
#pragma once

#include <cstdint>
#include <string>

#include "models/reply.h"
#include <string_view>

#include "models/table.h"

namespace bv {

// The table, described once.
const TableDesc& afile_table();

// Why "<name>.<ext>" may not be written in the assets folder, or ok.
Status check_file_name(const std::string& assets_dir, const std::string& name, const std::string& ext);

// The folder of an account's written-out files inside the assets folder: 32
// hex digits of the SHA-256 of its uid, so that no uid names a path.
std::string account_folder(const std::string& uid);

// Whether a text is padded base64 of the standard alphabet.
bool is_base64(std::string_view text);

Reply init_table_file(const std::string& db_dir, const std::string& is_pro);
Reply insert_afile(const std::string& afile_meta, const std::string& afile_part);
Reply find_afile(const std::string& uid, const std::string& name, const std::string& ext, bool force_new,
                       int32_t p_num, int32_t p_size);
Reply find_afiles(const std::string& uid, bool synced, int32_t p_num, int32_t p_size);
Reply update_afiles(const std::string& filter_with_set);
Reply delete_afiles(const std::string& filter);
// Replaces the file (uid, name, ext) by the `part_count` parts 0, 1, ...
// stored under `staging_name`, in one transaction: the old parts go and the
// staged ones take the name together, or nothing changes, so the old file or
// the new one is always whole. {0, "", part_count}; code 1 with data -1 and
// "Replace Error: <why>" when the staged parts are not exactly those, a name
// is refused or a statement fails.
Reply replace_afile(const std::string& uid, const std::string& staging_name, const std::string& name,
                    const std::string& ext, int32_t part_count);
Reply delete_cached_afiles();

}  // namespace bv
