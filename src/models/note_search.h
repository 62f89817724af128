// The search index of the notes, inside the notes' own database file: a
// compact table of each note's plain title and text (`note_search`: id,
// updated_at, title, text) and a full-text index over it with the trigram
// tokenizer (`note_fts`, its content that table). A search of a key picks
// its candidates there: from the index for a key of three or more
// characters, from a scan of the compact table for a shorter one (the
// trigram index cannot find those); the caller's LIKE on the note's own
// row then decides, so the index only has to find a superset (it folds
// case across Unicode, LIKE only ASCII).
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

#include "models/db.h"

namespace bv {

// Creates the index where it is missing, and rebuilds it when it is out of
// date; on an engine without the full-text module, removes the triggers. A
// failure is printed and leaves the searches to the notes' own rows.
void ensure_note_search(Db& db);

// True once ensure_note_search made the index usable on `db`.
bool note_search_ready(const Db& db);

// What a search runs its LIKE on: "note" when the index is not usable,
// else a join whose outer loop is the candidates of `key` and whose inner
// table is "note", so that the caller's column names and WHERE stay as for
// "note" alone. The candidates' one bound value is `bound`, at placeholder
// ?`placeholder`.
struct SearchSource {
  std::string from = "note";
  bool indexed = false;
  std::string bound;
};
SearchSource note_search_source(const Db& db, const std::string& key, size_t placeholder);

// Counts of what the index holds, for tests and benchmarks: rows of the
// compact table.
int64_t note_search_rows(Db& db);

}  // namespace bv
