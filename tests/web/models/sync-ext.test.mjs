// The profile and state push's acknowledgement against the real stores:
// the local row is marked as in step with the server, so a change made
// offline afterwards is taken as local at the next start.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { CliAck } from '../../../src-web/static/cliengine/cli-ack.js';
import { LocalCli } from '../../../src-web/static/cliengine/local-cli.js';
import { localStateDefaults, reconcileCase } from '../../../src-web/static/ctlers/account.js';
import { request } from '../../../src-web/static/models/db.js';
import { SyncingLatestQueue, uuAcknowledged } from '../../../src-web/static/models/sync-ext.js';
import { UserModel } from '../../../src-web/static/models/user.js';
import { stringifyWithBigInt } from '../../../src-web/static/models/utils.js';
import { signIn, startPage } from '../support/page.js';

await startPage();
CliAck.doCliAck = async () => {};

const KINDS = [
  // [cmd, field, insert, find, row, a change]
  ['uus', 'state', 'insert_states', 'find_states', (uid) => ({ ...localStateDefaults(), uid, revhead: 3, rev_offline: 3 }), (i) => ({ theme: `theme-${i}` })],
  ['uua', 'authMeta', 'insert_user_metas', 'find_user_metas', (uid) => ({ uid, fullname: 'A', mobile: '', alipay_username: '', alipay_userid: '', wechat_username: '', wechat_userid: '', revhead: 3, rev_offline: 3 }), (i) => ({ fullname: `name ${i}` })],
];


for (const [cmd, field, insert, find, fresh, change] of KINDS) {
  test(`"${cmd}": an acknowledged push marks the row in step; a change made offline later is the local one at the next start`, async () => {
    const uid = signIn(cmd);
    if (cmd === 'uus') UserModel.state = localStateDefaults();
    const listKey = insert === 'insert_states' ? 'statesJson' : 'userMetasJson';
    assert.equal((await request(insert, { [listKey]: stringifyWithBigInt([fresh(uid)]) })).code, 0);
    const read = async () => (await request(find, { filter: stringifyWithBigInt({ $and: { uid: { $eq: uid } } }), pNum: 0, pSize: 1 })).data[0];
    const apply = async (i) => {
      const values = change(i);
      if (cmd === 'uus') Object.assign(UserModel.state, values);
      else Object.assign(UserModel.authMeta, values);
      const op = { key: `${cmd}-${i}-${uid}`, cmd, uid, [field]: values };
      await LocalCli.handleCliOp(op, [], true);
      return op;
    };
    let serverRevhead = (await read()).rev_offline;

    // Two changes queued, the first pushed: its acknowledgement leaves the
    // second queued, so the row is not in step yet.
    const first = await apply(1);
    SyncingLatestQueue[cmd] = [first];
    const second = await apply(2);
    assert.deepEqual(SyncingLatestQueue[cmd], [second]);
    SyncingLatestQueue[cmd] = [first, second];
    await uuAcknowledged(first);
    let r = await read();
    assert.ok(Number(r.revhead) > Number(r.rev_offline), 'a change is still unpushed');

    // The second pushed and acknowledged: nothing left, the row is in step.
    serverRevhead += 1;
    await uuAcknowledged(second);
    r = await read();
    assert.equal(Number(r.rev_offline), Number(r.revhead));

    // Offline afterwards: a change that is never pushed.
    await apply(3);
    r = await read();
    assert.equal(reconcileCase(r, serverRevhead), 'push', 'the offline change wins over the unchanged server copy');
    assert.equal(reconcileCase(r, Number(r.rev_offline) + 1), 'take', 'a newer server copy still wins');
  });
}
