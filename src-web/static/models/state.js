// The user's interface state row: written from UserModel.state, read back.
import { log } from '../utils/log.js';
import { dataOr, request, requestCb } from './db.js';
import { UserModel, signedInIdentity } from './user.js';
import { stringifyWithBigInt, toBigId } from './utils.js';

const STATE_SIZE_KEYS = [
  'width',
  'height',
  'notebook_width',
  'notelist_width',
  'chat_width',
  'chat_list_width',
  'chat_input_height',
  'divide_mode',
  'chat_show_mode',
];

const STATE_NAV_KEYS = [
  'nav_type',
  'nav_notebook_id',
  'nav_tag_id',
  'nav_view_mode',
  'nav_sort_by',
  'nav_sort_order',
  'nav_searching_key',
  'cur_note_id',
  'cur_nav_type',
  'cur_notebook_id',
  'cur_tag_id',
  'cur_sort_by',
  'cur_sort_order',
  'cur_searching_key',
  'cur_view_mode',
  'last_is_nav',
  'theme',
  'color_id',
  'ai_topic_id',
  'ai_always_new_topic',
  'ai_selected_models',
  'chat_read_head',
];

const STATE_ID_KEYS = new Set(['nav_notebook_id', 'nav_tag_id', 'cur_note_id', 'cur_notebook_id', 'cur_tag_id', 'ai_topic_id']);

// The present keys of a group; ids as BigInt (0 when empty).
function pick(state, keys) {
  const out = {};
  for (const k of keys) {
    if (STATE_ID_KEYS.has(k)) {
      const id = toBigId(state[k]);
      out[k] = id === null ? 0n : id;
    } else if (state[k] !== undefined) {
      out[k] = state[k];
    }
  }
  return out;
}

// An update changed something when its data is a positive row count.
const changedRows = (r) => r.code === 0 && typeof r.data === 'number' && r.data > 0;

export const StateModel = {
  insertLocalStates(states, callback) {
    return requestCb('insert_states', { statesJson: stringifyWithBigInt(states ?? []) }, callback);
  },
  async insertLocalStatesAsync(states) {
    return dataOr(await request('insert_states', { statesJson: stringifyWithBigInt(states ?? []) }), false, 'insertLocalStatesAsync');
  },

  findLocalStates(filter, pNum, pSize, callback) {
    return requestCb('find_states', { filter: stringifyWithBigInt(filter ?? {}), pNum, pSize }, callback);
  },
  async findLocalStatesAsync(filter, pNum, pSize) {
    return dataOr(await request('find_states', { filter: stringifyWithBigInt(filter ?? {}), pNum, pSize }), false, 'findLocalStatesAsync');
  },

  // Two updates of the user's row: sizes and modes, then (only when the
  // first changed the row) the rest; `rev_offline` = the in-memory revhead
  // marks the row as matching the server. The store makes them in one
  // transaction: one durable write, and the first taken back when the
  // second does not store.
  async updateLocalStateAsync(updateRevhead, updateRevOffline, callback) {
    const what = 'updateLocalStateAsync';
    const done = (v) => {
      if (typeof callback === 'function') callback(v);
      return v;
    };
    const uid = signedInIdentity(what);
    if (uid === null) return done(false);
    const state = UserModel.state ?? {};
    const first = pick(state, STATE_SIZE_KEYS);
    const second = pick(state, STATE_NAV_KEYS);
    if (updateRevhead) second.revhead = state.revhead;
    if (updateRevOffline) second.rev_offline = state.revhead;
    if (Object.keys(first).length === 0) {
      log.error(`${what}: no state values to write`);
      return done(false);
    }
    const $and = { uid: { $eq: uid } };
    const r = await request('update_states_together', {
      filterWithSet: stringifyWithBigInt({ $set: first, $and }),
      thenWithSet: stringifyWithBigInt({ $set: second, $and }),
    });
    if (!changedRows(r)) {
      if (r.code !== -1 && r.code !== -2) log.error(`${what}: the state was not written:`, r.msg);
      return done(false);
    }
    return done(r.data);
  },

  // The 31 state keys in order, ids as decimal text, for server operations.
  getAllStringState(state = UserModel.state) {
    const s = state ?? {};
    const out = {};
    for (const k of [...STATE_SIZE_KEYS, ...STATE_NAV_KEYS]) {
      if (STATE_ID_KEYS.has(k)) {
        const id = toBigId(s[k]);
        out[k] = id === null ? '0' : id.toString();
      } else {
        out[k] = s[k];
      }
    }
    return out;
  },
};
