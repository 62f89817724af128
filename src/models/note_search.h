// The search index of the notes, inside the notes' own database file: a
// compact table of each note's plain title and text (`note_search`: id,
// updated_at, title, text) and a full-text index over it with the trigram
// tokenizer (`note_fts`, its content that table). A search of a key picks
// its candidates there: from the index for a key of three or more
// characters, from a scan of the compact table for a shorter one (the
// trigram index cannot find those); the same LIKE as on the note's own row,
// run on the compact table's copy of its title and text, then decides, so
// the index only has to find a superset (it folds case across Unicode,
// LIKE only ASCII).
//
// Triggers on `note` write both tables inside the statement that writes the
// note, so every writer (insert, content commit, move, synchronisation,
// delete, restore, or any other statement) keeps them true in the same
// transaction. A build whose engine lacks the full-text module would fail
// every note write on such a trigger, so at start it drops them and leaves
// the index alone; a build that has the module finds the index out of date
// at its next start and rebuilds it. Out of date means: the triggers are
// missing, or the count, the sum of the ids and the sum of the change times
// of the notes differ between `note` and `note_search`, which two scans of
// small indexes tell without reading any note's pages.
//
// Threading: main thread only, on the notes module's connection.
#pragma once

#include <string>
#include <vector>

#include "models/db.h"

namespace bv {

// Creates the index where it is missing, and rebuilds it when it is out of
// date; on an engine without the full-text module, removes the triggers. A
// failure is printed and leaves the searches to the notes' own rows.
void ensure_note_search(Db& db);

// True once ensure_note_search made the index usable on `db`.
bool note_search_ready(const Db& db);

// A search of `key` through the index: `where`, a condition on note.id
// that holds for the notes whose title or text, as the compact table holds
// them, is LIKE the pattern at placeholder ?`like`; the index picks the
// candidates the LIKE decides on. Its bound values of its own are
// `bounds`, at placeholders ?`placeholder` and on. Not `indexed` when the
// index is not usable: the caller then runs its LIKE on the notes' rows.
// `ordered` decides each note as the statement reaches it (for a page of a
// list read in its order, which stops at the page's end); otherwise the
// matching set is made first (for a list read whole).
struct SearchSource {
  std::string where;
  bool indexed = false;
  std::vector<std::string> bounds;
};
SearchSource note_search_source(const Db& db, const std::string& key, size_t like, size_t placeholder,
                                bool ordered = false);

// Counts of what the index holds, for tests and benchmarks: rows of the
// compact table.
int64_t note_search_rows(Db& db);

}  // namespace bv
