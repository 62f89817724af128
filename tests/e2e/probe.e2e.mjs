import { readFileSync } from 'node:fs';
import { openSignedIn, suite, sleep } from './lib.mjs';
const { test, run } = suite({ timeoutMs: 60000 });
test('probe', async () => {
  const s = await openSignedIn();
  const b64 = readFileSync('tests/e2e/fixtures/tone.ogg').toString('base64');
  const r = await s.execAsync(`const [b64] = arguments;
    const { handleFileInUploadingLocal } = await import('/static/models/cos-local.js');
    const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    const url = await new Promise((ok, fail) => handleFileInUploadingLocal(new File([bytes], 'tone.ogg'), '1_tone.ogg', ok, fail));
    const a = new Audio(); a.preload = 'auto'; a.src = url; document.body.appendChild(a);
    const blobA = new Audio(URL.createObjectURL(new Blob([bytes], {type: 'audio/ogg'}))); blobA.preload='auto';
    await new Promise((r) => setTimeout(r, 4000));
    const f = await fetch(url).then((x) => x.status + ' ' + x.headers.get('content-type')).catch((e) => String(e));
    return JSON.stringify({ url, ready: a.readyState, net: a.networkState, err: a.error && a.error.code, msg: a.error && a.error.message, dur: a.duration, blob: [blobA.readyState, blobA.error && blobA.error.code, blobA.duration], f, can: a.canPlayType('audio/ogg'), canw: a.canPlayType('video/webm') });`, b64);
  console.log(JSON.stringify(r));
  await s.end();
});
await run();
