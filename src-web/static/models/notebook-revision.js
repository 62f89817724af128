// Local revision writer of notebook operations.
import { log } from '../utils/log.js';
import { NotebookModel } from './notebook.js';

// A notebook record from a revision row.
function notebookFromRevision(rev) {
  return {
    id: rev.bid,
    bid: rev.bid,
    uid: rev.uid,
    pid: rev.pid,
    rank: rev.rank,
    title: rev.title,
    sl_type: rev.sl_type,
    srcuid: rev.srcuid,
    srcid: rev.srcid,
    readonly: rev.readonly,
    revhead: rev.rev,
    updated_at: rev.updated,
    created_at: rev.created,
  };
}

const notebooks = (rows) => (Array.isArray(rows) ? rows.map(notebookFromRevision) : false);

export const NotebookRevisionModel = {
  async insertRevisions(op) {
    switch (op?.cmd) {
      case 'cb':
        return notebooks(await NotebookModel.createLocal(op));
      case 'ub':
        return notebooks(await NotebookModel.updateLocalNotebookTitle(op));
      case 'mb':
        return notebooks(await NotebookModel.moveLocalNotebook(op));
      case 'db':
        return notebooks(await NotebookModel.deleteLocalNotebooks(op));
      default:
        log.error('NotebookRevisionModel: unknown operation code', op?.cmd);
        return false;
    }
  },
};
