// What the database files' opening and checks share about keys: the raw
// key of a file for a passphrase (derived once per file and passphrase, then
// kept), keying a connection with it, and whether a page carries a valid
// check (HMAC) under it.
//
// Page layout (4096 bytes): the encrypted content, a 16-byte IV and a 64-byte
// HMAC-SHA512 over content and IV followed by the page number; page 1's
// first 16 bytes are the file's salt.
//
// Threading: the kept keys are guarded; any thread may call these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/status.h"
#include "models/db.h"

namespace bv {

inline constexpr size_t kKeyLen = 32;
inline constexpr size_t kSaltLen = 16;
inline constexpr size_t kPageSize = 4096;

// The raw key (key || salt) of the file at `path` under `pass`; a new file
// gets its salt here.
Result<std::string> raw_key_for(const std::string& path, const std::string& pass);

// Keys a connection with a raw key.
Status apply_key(Db& db, const std::string& raw);

// The key of the pages' checks, from the key and the file's salt (empty on
// failure).
std::string hmac_key(std::string_view key, std::string_view salt);

// Whether page `pgno` (from 1) carries a valid check under `hkey`.
bool page_verifies(const std::string& page, uint32_t pgno, const std::string& hkey);

// How many of the first pages (page 1 included when `with_first`) of the
// file at `path` verify under the raw key.
int pages_that_verify(const std::string& path, const std::string& raw, bool with_first);

// Forgets every kept key.
void forget_keys();

}  // namespace bv
