// A peer flooding a "socketio-bv" connection, in the real window: for a
// minute of small text frames and then a minute of pings (as fast as the
// socket takes them), the window is probed with a script call every 250 ms.
// It prints the frames sent and heard by the page, the slowest probe, how
// long after each flood a call answers within 0.5 s again, how long the
// page's Close takes after the last, and how much the program and its web
// process grew; it asserts nothing (tests/e2e/socketio_bv.e2e.mjs holds the
// bounds).
//
//   E2E_ONLY=bench/ws_flood_bench.mjs bash tests/e2e/run.sh build
//
// BENCH_FLOOD_MS (60000) for each flood's length.
import { loadavg } from 'node:os';

import { openApp, programPids } from '../tests/e2e/lib.mjs';
import { floodWindow, startFloodPeer } from '../tests/e2e/ws_flood.mjs';

const MS = Number(process.env.BENCH_FLOOD_MS || 60000);
const round = (v) => Math.round(v);

async function main() {
  const peer = await startFloodPeer();
  const s = await openApp({
    settled: (x) => x.exec('return document.readyState === "complete" && typeof window.__BRISVANE__ === "object"'),
  });
  try {
    const [pid] = programPids();
    const r = await floodWindow(s, pid, peer, { ms: MS });
    console.log(`flood of ${MS} ms per kind; load ${loadavg().map((v) => v.toFixed(1)).join(' ')}`);
    console.log('kind   frames sent   heard by page   probes   slowest probe   quick again after');
    for (const f of r.floods) {
      console.log(
        `${f.kind.padEnd(5)}  ${String(f.sent.frames).padStart(11)}   ${String(f.heard).padStart(13)}   ${String(f.probes).padStart(6)}   ` +
          `${String(round(f.slowest)).padStart(10)} ms   ${f.recovered < 0 ? 'not within 10 s' : `${round(f.recovered)} ms`}`
      );
    }
    console.log(`Close after the last flood: ${round(r.close.ms)} ms (${round(r.close.afterStop)} ms after the peer stopped), heard ${JSON.stringify(r.close.ends)}`);
    console.log(
      `memory MB: program ${round(r.base.program)} -> peak ${round(r.peak.program)} (+${round(r.growth.program)}), ` +
        `web process ${round(r.base.web)} -> peak ${round(r.peak.web)} (+${round(r.growth.web)})`
    );
  } finally {
    await s.end();
    await peer.close();
  }
}

main().then(
  () => process.exit(0),
  (e) => {
    console.log(`bench: ${e.stack || e}`);
    process.exit(1);
  }
);
