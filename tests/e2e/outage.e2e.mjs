// A signed-in device through a network outage against the stand-in: an
// edit stored and not yet pushed shows the tool bar's sync sign as
// "pending", through the outage too; once the network is back the channel
// is up again within 30 s, the waiting edit is pushed and the sign says
// "done". The outage
// lasts E2E_OUTAGE_S seconds (300 by default). Screenshots go to
// $E2E_ARTIFACTS/outage-*.png.
import { APIKEY, startServer } from '../server/testlib/harness.mjs';
import { check, openOnline, removeStaleDatabase, screenshot, sleep, stopStandInClean, suite, waitFor, writeSettings } from './lib.mjs';
import { caretAtEnd, newNote, storedNote, type, writeMode } from './editing.mjs';

const OUTAGE_MS = Number(process.env.E2E_OUTAGE_S || 300) * 1000;
const { test, run } = suite({ timeoutMs: OUTAGE_MS + 200000 });

const EMAIL = 'away@example.org';
let server = null;

const sign = (s) => s.exec("return ['syncing', 'pending', 'done'].filter((k) => !document.getElementById('syncstatus' + k).classList.contains('displayNone')).join()");
const channelUp = (s) => s.execAsync(`const { UserModel } = await import('/static/models/user.js');
  const c = UserModel.handshake?.getCollabClient();
  return !!c && c.getChannelState() === 'CONNECTED' && !!c.getSocket()?.connected;`).then((r) => r.value === true);

async function passNow(s) {
  await s.execAsync(`const { SyncModel } = await import('/static/models/sync.js');
    await SyncModel.handleSyncBetweenLocalAndServer(await SyncModel.getLatestClis());`);
}

test(`an edit waiting through a ${OUTAGE_MS / 1000} s outage: the sign says "pending", the channel is back within 30 s of the network, then "done"`, async () => {
  removeStaleDatabase();
  server = await startServer({ channelIds: 'bare' });
  writeSettings({ serverOrigin: server.api, apiKey: APIKEY });
  await server.account(EMAIL);
  const s = await openOnline(server, EMAIL);
  const nid = await newNote(s);
  await writeMode(s);
  await caretAtEnd(s);
  await type(s, 'before');
  await waitFor('"before" stored', async () => (await storedNote(s, nid))?.atext?.text?.includes('before'));
  await passNow(s);
  await waitFor('the sign says done', async () => (await sign(s)) === 'done', 15000);

  // Typed and stored, not yet pushed (the loop's pass is a minute away).
  await type(s, ' waiting');
  await waitFor('"waiting" stored', async () => (await storedNote(s, nid))?.atext?.text?.includes('waiting'));
  await waitFor('the sign says pending', async () => (await sign(s)) === 'pending', 15000);
  await screenshot(s, 'outage-pending');

  await server.ctl('/outage', { ms: OUTAGE_MS });
  const back = Date.now() + OUTAGE_MS;
  await waitFor('the channel down', async () => !(await channelUp(s)), 20000);
  check((await sign(s)) === 'pending', 'still pending while the server cannot be reached');
  await sleep(Math.max(0, back - Date.now()));
  const up = await waitFor('the channel up again', () => channelUp(s), 60000).then(() => Date.now());
  const took = up - back;
  console.log(`     the channel was up ${(took / 1000).toFixed(1)} s after the network`);
  check(took <= 31000, `the channel came back ${took} ms after the network`);
  // The ready acknowledgement's pass pushes what waited.
  await waitFor('the edit at the server', async () => Object.values((await server.ctl('/state')).accounts[EMAIL].records.note ?? {}).some((n) => n.atext.text.includes('before waiting')), 20000);
  await waitFor('the sign says done', async () => (await sign(s)) === 'done', 15000);
  await screenshot(s, 'outage-done');
  await s.end();
});

test('the stand-in saw no protocol fault', async () => {
  await stopStandInClean(server);
  server = null;
  removeStaleDatabase();
});

run();
