// End-to-end run of the WebSocket bridge plugin "socketio-bv" in the real
// window: a page script connects to a WebSocket peer on 127.0.0.1 through
// the plugin, sends text, binary and a ping, hears the echoes, the pong and
// the peer's close in its callback function, and meets the plugin's
// refusals. tests/e2e/run.sh starts Xvfb and WebKitWebDriver and sets the
// environment (see lib.mjs).
import { check, equal, openApp as startApp, programPids, suite } from './lib.mjs';
import { floodWindow, startFloodPeer } from './ws_flood.mjs';
import { startWsPeer } from './ws_peer.mjs';

// The plugin needs only the page interface, not the page's boot.
const openApp = () =>
  startApp({ settled: (s) => s.exec('return document.readyState === "complete" && typeof window.__BRISVANE__ === "object"') });

// Each kind of flood lasts a minute, as long as the program must hold out;
// E2E_FLOOD_MS shortens it while working on the bridge.
const FLOOD_MS = Number(process.env.E2E_FLOOD_MS || 60000);

const { test, run } = suite({ needs: ['WEBDRIVER_URL', 'BRISVANE_BIN'], timeoutMs: 4 * FLOOD_MS + 60000 });

test('the socketio-bv plugin relays WebSocket messages between the page and a peer', async () => {
  const peer = await startWsPeer();
  const s = await openApp();
  try {
    const got = await s.execAsync(
      `
      const f = window.__BRISVANE__;
      const url = arguments[0];
      const p = (cmd, args) => f.plugin('socketio-bv', cmd, args);
      const settle = (q) => q.then((v) => ({ value: v }), (e) => ({ rejected: e }));
      const heard = [];
      const cb = f.transformCallback((m) => heard.push(m));
      const until = async (n) => {
        for (let i = 0; i < 100 && heard.length < n; i++) await new Promise((r) => setTimeout(r, 100));
      };
      const id = await p('connect', { url, callbackFunction: cb });
      const sent = [];
      sent.push(await p('send', { id, message: { type: 'Text', data: 'hi' } }));
      sent.push(await p('send', { id, message: { type: 'Binary', data: [0, 255] } }));
      sent.push(await p('send', { id, message: ['Ping', [1, 2]] }));
      await until(3);
      sent.push(await p('send', { id, message: { type: 'Text', data: 'close me' } }));
      await until(4);
      return {
        id, sent, heard: JSON.stringify(heard),
        after: await settle(p('send', { id, message: { type: 'Text', data: 'late' } })),
        shout: await settle(p('send', { id, message: { type: 'Shout', data: 'x' } })),
        unknown: await settle(p('shout', {})),
        missing: await settle(p('connect', { url })),
        refused: await settle(p('connect', { url: 'ws://127.0.0.1:1/', callbackFunction: cb })),
      };`,
      peer.url
    );
    const v = got.value;
    check(v && Number.isInteger(v.id) && v.id >= 0 && v.id <= 4294967295, `connect's id: ${JSON.stringify(got)}`);
    equal(v.sent, [null, null, null, null], 'what send resolved with');
    // Keys in the order the plugin wrote them: "type", then "data".
    equal(
      v.heard,
      JSON.stringify([
        { type: 'Text', data: 'hi' },
        { type: 'Binary', data: [0, 255] },
        { type: 'Pong', data: [1, 2] },
        { type: 'Close', data: { code: 4000, reason: 'bye' } },
      ]),
      "what the page's function heard"
    );
    equal(v.after, { rejected: `connection not found for the given id: ${v.id}` }, 'a send after the close');
    equal(
      v.shout,
      { rejected: 'invalid args `message` for command `send`: unknown variant `Shout`, expected one of `Text`, `Binary`, `Ping`, `Pong`, `Close`' },
      'an unknown message type'
    );
    equal(v.unknown, { rejected: 'command shout not found' }, 'an unknown command');
    equal(v.missing, { rejected: 'command connect missing required key callbackFunction' }, 'connect without a callback');
    check(typeof v.refused.rejected === 'string' && v.refused.rejected.startsWith('IO error: '), `a refused connect: ${JSON.stringify(v.refused)}`);
    // The peer read masked client frames: text, binary, ping, then the close answer 4000.
    equal(
      peer.frames.map((f) => [f.opcode, f.masked]),
      [[1, true], [2, true], [9, true], [1, true], [8, true]],
      'the frames the peer read'
    );
    equal(peer.frames[1].data, [0, 255], 'the binary payload the peer read');
    equal(peer.frames[4].data.slice(0, 2), [0x0f, 0xa0], "the close code of the client's answer");
    equal(peer.requests.map((r) => r.url), ['/e2e'], 'the handshake requests');
  } finally {
    await s.end();
    await peer.close();
  }
});

test('a page function that throws still hears every message read with it', async () => {
  const peer = await startWsPeer();
  const s = await openApp();
  try {
    const got = await s.execAsync(
      `
      const f = window.__BRISVANE__;
      const heard = [];
      const cb = f.transformCallback((m) => {
        heard.push(m.data);
        throw new Error('a page function that throws');
      });
      const id = await f.plugin('socketio-bv', 'connect', { url: arguments[0], callbackFunction: cb });
      await f.plugin('socketio-bv', 'send', { id, message: { type: 'Text', data: 'burst 5' } });
      for (let i = 0; i < 100 && heard.length < 5; i++) await new Promise((r) => setTimeout(r, 100));
      return heard;`,
      peer.url
    );
    equal(got.value, ['burst 0', 'burst 1', 'burst 2', 'burst 3', 'burst 4'], 'what the page function heard');
  } finally {
    await s.end();
    await peer.close();
  }
});

test('a peer flooding a connection with text frames, then pings, leaves the window answering and memory bounded', async () => {
  const peer = await startFloodPeer();
  const s = await openApp();
  try {
    const pids = programPids();
    check(pids.length === 1, `one running program: ${pids}`);
    const r = await floodWindow(s, pids[0], peer, { ms: FLOOD_MS });
    const figures = JSON.stringify(r);
    console.log(`     figures: ${figures}`);
    check(Number.isInteger(r.id), `connect: ${figures}`);
    for (const f of r.floods) {
      check(f.sent.frames > 0 && f.heard > 0, `the ${f.kind} flood reached the page: ${figures}`);
      check(f.probes >= 2, `the window was probed during the ${f.kind} flood: ${figures}`);
      // Generous bounds on liveness, not speed measurements.
      check(f.slowest <= 2000, `a script call took ${Math.round(f.slowest)} ms during the ${f.kind} flood: ${figures}`);
      check(f.recovered >= 0, `no quick answer within 10 s after the ${f.kind} flood: ${figures}`);
    }
    equal(r.close.sent, null, 'the Close was sent');
    equal(r.close.ends, [{ type: 'Close', data: { code: 1000, reason: 'done' } }], "the peer's answer to the Close");
    check(r.close.afterStop <= 10000, `the Close completed ${Math.round(r.close.afterStop)} ms after the peer stopped: ${figures}`);
    check(r.close.byType.Text > 0 && r.close.byType.Ping > 0, `text frames and pings both reached the page: ${figures}`);
    check(r.growth.program <= 300, `the program grew by ${Math.round(r.growth.program)} MB: ${figures}`);
    check(r.growth.web <= 300, `the web process grew by ${Math.round(r.growth.web)} MB: ${figures}`);
    console.log(
      `     ${r.floods.map((f) => `${f.kind}: ${f.sent.frames} sent, ${f.heard} heard, slowest probe ${Math.round(f.slowest)} ms`).join('; ')}; ` +
        `growth ${Math.round(r.growth.program)} MB program, ${Math.round(r.growth.web)} MB web`
    );
  } finally {
    await s.end();
    await peer.close();
  }
});

run();
