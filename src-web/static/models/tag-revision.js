// Local revision writer of tag operations.
import { log } from '../utils/log.js';
import { TagModel } from './tag.js';

// A tag record from a revision row.
function tagFromRevision(rev) {
  return {
    id: rev.tid,
    tid: rev.tid,
    uid: rev.uid,
    rank: rev.rank,
    tag: rev.tag,
    revhead: rev.rev,
    updated_at: rev.updated,
    created_at: rev.created,
  };
}

const tags = (rows) => (Array.isArray(rows) ? rows.map(tagFromRevision) : false);

export const TagRevisionModel = {
  async insertRevisions(op) {
    switch (op?.cmd) {
      case 'ct':
        return tags(await TagModel.createLocalTag(op));
      case 'ut':
        return tags(await TagModel.updateLocalTag(op));
      case 'mt':
        return tags(await TagModel.moveLocalTag(op));
      case 'dt':
        return tags(await TagModel.deleteLocalTags(op));
      default:
        log.error('TagRevisionModel: unknown operation code', op?.cmd);
        return false;
    }
  },
};
