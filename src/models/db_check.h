// Damage found after the start, and a damaged notes file moved aside.
//
// The check: "PRAGMA quick_check" over each database file, on a thread of its
// own with a read-only connection of its own, keyed like the stores'. Its read
// lock would hold a writer up to the busy timeout, so it starts only while
// the stores are idle (no command for a while, see db_gate.h) and gives way
// at once when a command starts; the file is then checked again from the
// start at the next idle time. It reports; it never repairs.
//
// `check_db_files` (dbDir, isPro): starts the check on its first call, with
// the stores' folder and keying; every call answers
//   {"done": false}  or  {"done": true, "damaged": [{"file": "ferrowick.db", "why": "..."}]}
//
// `set_aside_damaged_db` (dbDir, isPro): renames a damaged or empty
// `ferrowick.db` (with its journal, if any) to
// "ferrowick.db.damaged-<UTC date>-<time>" beside it, never replacing a file
// of that name, and empties the stores' slots so that their next commands
// open a new file. A sound file, a missing one, or one the passphrase does
// not open is refused (code 1) and left alone. Data on success:
//   {"movedTo": "ferrowick.db.damaged-20261216-223000"}
//
// Threading: the commands run on the dispatcher's thread; the check's own
// thread touches no slot.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "models/reply.h"

namespace bv {

enum class CheckVerdict {
  Sound,
  Damaged,
  GaveWay,    // stopped to let a command run
  Unchecked,  // the file could not be read for another reason (why says it)
};

struct FileCheck {
  CheckVerdict verdict = CheckVerdict::Unchecked;
  std::string why;
};

// Checks one file. `give_way` is asked every `ops` steps of the engine (a
// step of the check is a page or a cell); when it answers true the check
// stops with GaveWay.
FileCheck check_db_file(const std::string& dir, const std::string& file_name, bool no_key, size_t fallback_len,
                        const std::function<bool()>& give_way, int ops = 8);

struct IdleCheckReport {
  std::vector<std::pair<std::string, FileCheck>> files;  // by file name, in checking order
  int gave_way = 0;                                       // times a file was started again
};

// Checks both files of `dir`, each only once no command has run for
// `idle_ms`, starting a file again after it gave way; stops early when `stop`
// answers true. Blocks until done.
IdleCheckReport check_when_idle(const std::string& dir, bool no_key, int idle_ms,
                                const std::function<bool()>& stop = {});

Reply check_db_files(const std::string& db_dir, const std::string& is_pro);
Reply set_aside_damaged_db(const std::string& db_dir, const std::string& is_pro);

}  // namespace bv
