// The page's notes: the list of the current navigation (`cache`), the
// counters beside the navigation entries, the note in the editor, their
// observers, every note query and count, the synchronisation writer and the
// local writes of note operations. Ids are BigInt; maps are keyed by the
// decimal text of the id.
//
// The model is made of parts that hold one thing each: the cached values
// and their setters (note-cache.js), the queries (note-queries.js), new
// notes, server transfers and synchronisation (note-transfer.js) and the
// local writes (note-writes.js); their methods share `this`, the model.
import { noteCache } from './note-cache.js';
import { noteQueries } from './note-queries.js';
import { noteTransfer } from './note-transfer.js';
import { noteWrites } from './note-writes.js';
import { addObserverLists } from './observers.js';

export { EMPTY_CONTENT, storedContent } from './note-common.js';
export { withRest } from './note-cache.js';
export { LIST_FIRST, LIST_SLICE, isPendingItem } from './note-queries.js';

export const NoteModel = { ...noteCache, ...noteQueries, ...noteTransfer, ...noteWrites };

addObserverLists(NoteModel, ['Notes', 'NotesRest', 'NoteItems', 'NoteCnt', 'NoteCntByStar', 'NoteCntByNotebook', 'NoteCntByTag', 'NoteCntByTrash', 'CurNote']);
