// What the page reads in each reply, in one table; every test checks its
// replies against it.
import assert from 'node:assert/strict';

const TWO53 = 2n ** 53n;

// Field types:
//   'id'      a minted id read with the big-integer reader: BigInt, 19 digits, above 2^53
//   'idtext'  a minted id on the channel: 19-digit decimal text
//   'idlike'  an id in the form it was received (text, BigInt or number)
//   other strings: typeof; arrays: [shape] for a list of that shape; objects: nested shape;
//   'any', 'object', 'array', 'nullable:<shape name>'
const T = {
  LoginResult: {
    auth: {
      identity: 'string', identity_type: 'string', login_t: 'string', last_login_at: 'number', login_try_cnt: 'number',
      invide_code: 'number', invided_by: 'number', updated_at: 'number', created_at: 'number',
    },
    authMeta: 'Profile',
    state: 'State',
  },
  Profile: {
    avatar: 'string', fullname: 'string', mobile: 'string', alipay_username: 'string', alipay_userid: 'string',
    wechat_username: 'string', wechat_userid: 'string', revhead: 'number',
  },
  State: {
    width: 'any', height: 'any', notebook_width: 'any', notelist_width: 'any', chat_width: 'any', chat_list_width: 'any',
    chat_input_height: 'any', divide_mode: 'any', chat_show_mode: 'any', nav_type: 'any', nav_notebook_id: 'any',
    nav_tag_id: 'any', nav_view_mode: 'any', nav_sort_by: 'any', nav_sort_order: 'any', nav_searching_key: 'any',
    cur_note_id: 'any', cur_nav_type: 'any', cur_notebook_id: 'any', cur_tag_id: 'any', cur_sort_by: 'any',
    cur_sort_order: 'any', cur_searching_key: 'any', cur_view_mode: 'any', last_is_nav: 'any', theme: 'any',
    color_id: 'any', ai_topic_id: 'any', ai_always_new_topic: 'any', ai_selected_models: 'any', chat_read_head: 'any',
    revhead: 'number',
  },
  '/loginByEmail': { token: 'string' },
  '/activateStatus': 'LoginResult',
  '/loginByWechat': 'LoginResult',
  '/loginByAlipay': 'LoginResult',
  '/refreshAuth': 'LoginResult',
  '/checkInvideCode': 'boolean',
  '/loginNewUnivId': { id: 'id' },
  '/newObjId': { id: 'id' },
  '/updateAuthMeta': 'Profile',
  '/updateState': 'State',
  '/newDefaultPad': { id: 'id', title: 'string', text: 'string', pool: 'jsontext', attribs: 'string' },
  '/searchUser': [{ id: 'string', uid: 'string', readonly: 'boolean' }],
  '/latestClis': [{ cid: 'id', cli: 'object', updated_at: 'number' }],
  '/syncData': ['object'],
  '/cosSts': { credentials: { tmpSecretId: 'string', tmpSecretKey: 'string', sessionToken: 'string' }, startTime: 'number', expiredTime: 'number' },
  import: { padId: 'id' },
  RemoteCliOnChannel: { cid: 'idtext', cli: 'object', updated_at: 'number' },
  Topic: { eid: 'string', name: 'string', prompts: [{ qid: 'string', eid: 'string', q: 'string', role: 'string' }], answers: [{ aid: 'idtext', eid: 'string', qid: 'string', role: 'string', a: 'array' }] },
  TopicSummary: { eid: 'string', name: 'string' },
  Share: { id: 'idtext', uid: 'string', readonly: 'boolean' },
  Feedback: { ctx: 'string', imgs: 'array', updated_at: 'number', reply: 'string', reply_at: 'number', reply_by: 'string', uid: 'string' },
  CLIENT_READY_ACK: { type: 'string', data: { clis: ['RemoteCliOnChannel'], topics: ['TopicSummary'], curTopic: 'nullable:Topic', softlinks: 'object' } },
  CLI_OP_ACK: { type: 'string', for: 'string', ckey: 'string', data: 'object' },
  AI_STREAM_ACK: { type: 'string', data: { aid: 'idtext', eid: 'string', qid: 'string', role: 'string', chunk_idx: 'number', chunks: 'textorlist' } },
  AI_STREAM_ACK_ERROR: { type: 'string', error: 'string', data: 'object' },
  CLIENT_RECONNECT: { type: 'string', data: 'object' },
};

function check(shape, v, where) {
  if (typeof shape === 'string') {
    if (T[shape]) return check(T[shape], v, where);
    if (shape.startsWith('nullable:')) {
      if (v === null) return;
      return check(shape.slice(9), v, where);
    }
    switch (shape) {
      case 'any': assert.notEqual(v, undefined, `${where} missing`); return;
      case 'id':
        assert.equal(typeof v, 'bigint', `${where} must read as a big integer, got ${typeof v} ${v}`);
        assert.ok(v > TWO53, `${where} must be above 2^53`);
        assert.equal(v.toString().length, 19, `${where} must have 19 digits`);
        return;
      case 'idtext':
        assert.match(String(v), /^\d{19}$/, `${where} must be 19-digit decimal text`);
        assert.equal(typeof v, 'string', `${where} must be text on the channel`);
        return;
      case 'object': assert.ok(v && typeof v === 'object' && !Array.isArray(v), `${where} must be an object`); return;
      case 'array': assert.ok(Array.isArray(v), `${where} must be a list`); return;
      case 'jsontext': assert.equal(typeof v, 'string', `${where} must be JSON text`); JSON.parse(v); return;
      case 'textorlist':
        assert.ok(typeof v === 'string' || (Array.isArray(v) && v.every((x) => typeof x === 'string')), `${where} must be a text or a list of texts`);
        return;
      default: assert.equal(typeof v, shape, `${where} must be ${shape}`); return;
    }
  }
  if (Array.isArray(shape)) {
    assert.ok(Array.isArray(v), `${where} must be a list`);
    v.forEach((x, i) => check(shape[0], x, `${where}[${i}]`));
    return;
  }
  assert.ok(v && typeof v === 'object' && !Array.isArray(v), `${where} must be an object`);
  for (const [k, s] of Object.entries(shape)) {
    assert.ok(Object.hasOwn(v, k), `${where}.${k} missing`);
    check(s, v[k], `${where}.${k}`);
  }
}

export function assertShape(name, value) {
  assert.ok(T[name], `no shape ${name}`);
  check(name, value, name);
  return value;
}
