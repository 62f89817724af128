// End-to-end test of synchronisation: two devices of one account, each its
// own database folder (the program's data folder is swapped between
// starts, so one device is offline while the other runs), against the
// stand-in (64-bit ids bare on its channel). Every start's ready
// acknowledgement runs a pass. Screenshots go to $E2E_ARTIFACTS/sync-*.png.
import { APIKEY, startServer } from '../server/testlib/harness.mjs';
import { devices, equal, openOnline, removeStaleDatabase, rows, screenshot, stopStandInClean, suite, waitFor, writeSettings } from './lib.mjs';
import { caretAtEnd, newNote, storedNote, type, writeMode } from './editing.mjs';

// Six starts of the program: on a busy machine each takes up to half a minute.
const { test, run } = suite({ timeoutMs: 240000 });

const EMAIL = 'kit@example.org';
let server = null;

// ---- devices -------------------------------------------------------------------

const device = devices('sync');

// Starts the device's program online.
async function start(name) {
  device.use(name);
  return openOnline(server, EMAIL);
}

// A new note with the text typed into it, stored; its id.
async function typeNote(s, text) {
  const nid = await newNote(s);
  await writeMode(s);
  await caretAtEnd(s);
  await type(s, text);
  await waitFor(`"${text}" stored`, async () => (await storedNote(s, nid))?.atext?.text?.includes(text));
  return nid;
}

const texts = async (s) => (await rows(s, 'find_notes', { $and: { uid: { $eq: EMAIL } } })).map((n) => n.atext.text).sort();
const listed = (s) => s.exec('return document.querySelectorAll("#notelist li.item").length');
const serverTexts = async () => Object.values((await server.ctl('/state')).accounts[EMAIL]?.records.note ?? {}).map((n) => n.atext.text).sort();

// ---- the story -------------------------------------------------------------------

const SCENARIOS = [
  ['a note typed on each device while the other is offline: both notes on both devices once each has been online', async () => {
    removeStaleDatabase();
    server = await startServer({ channelIds: 'bare' });
    writeSettings({ serverOrigin: server.api, apiKey: APIKEY });
    await server.account(EMAIL);

    let s = await start('A');
    await typeNote(s, 'written on A');
    await s.end();

    s = await start('B');
    equal(await texts(s), [], 'nothing of A yet: A never pushed');
    await typeNote(s, 'written on B');
    await s.end();

    s = await start('A');
    await waitFor("A's note at the server", async () => (await serverTexts()).some((t) => t.includes('written on A')));
    await s.end();

    s = await start('B');
    await waitFor("A's note on B", async () => (await texts(s)).some((t) => t.includes('written on A')));
    await waitFor("B's note at the server", async () => (await serverTexts()).some((t) => t.includes('written on B')));
    await waitFor('both listed on B', async () => (await listed(s)) === 2);
    await screenshot(s, 'sync-device-b');
    const onB = await texts(s);
    await s.end();

    s = await start('A');
    await waitFor("B's note on A", async () => (await texts(s)).some((t) => t.includes('written on B')));
    await waitFor('both listed on A', async () => (await listed(s)) === 2);
    equal(await texts(s), onB, 'both devices hold the same notes');
    await screenshot(s, 'sync-device-a');
    await s.end();
  }],

];

for (const [name, fn] of SCENARIOS) test(name, fn);

test('the stand-in saw no protocol fault', async () => {
  await stopStandInClean(server);
  server = null;
  device.clear();
  removeStaleDatabase();
});

run();
