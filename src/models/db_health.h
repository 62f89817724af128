// What a database file's open found besides a wrong passphrase, and why the
// last statement failed.
//
// A keyed open fails with "<kDamagedText>: <file name>: why" when the file is
// damaged (a page that fails its check, a file cut short) and with
// "<kEmptyText>: <file name>" when a file of no bytes that this process did
// not make stands where a library was; "<kNotAFileText>: <file name>: <path>
// is <kind>" when a folder, a device or another special file (or a link to
// one) stands in the file's place; a wrong passphrase keeps the engine's
// own "file is not a database". A file in a folder that cannot be written
// opens for reading only. clear_key_cache() also forgets which files
// this process made.
//
// Threading: the last failure is kept per thread, for the command running on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace bv {

inline constexpr const char* kDamagedText = "database file damaged";
inline constexpr const char* kEmptyText = "database file empty";
inline constexpr const char* kNotAFileText = "database file not a file";
// A creation command whose file lies in a folder that cannot be written says
// "<kReadOnlyText>: opened for reading only" beside its success, or fails
// with "<kReadOnlyText>: why" when the file cannot be read either.
inline constexpr const char* kReadOnlyText = "data folder cannot be written";

// The first page of a keyed file that fails its check under the
// passphrase's key, or 0 when every whole page passes (or no key is had).
// It reads the file's bytes only, taking no lock.
uint32_t first_page_failing_check(const std::string& dir, const std::string& file_name, size_t fallback_len);

// The engine's text of the last statement that failed on this thread since
// clear_last_failure(): a reply can then say why a write was not stored.
const std::string& last_failure();
void clear_last_failure();

}  // namespace bv
