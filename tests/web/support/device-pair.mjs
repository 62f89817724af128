// Two devices (support/device.mjs) against one stand-in with ids bare on its
// channel, and fresh accounts signed in on them.
import { startServer } from '../../server/testlib/harness.mjs';
import { Device } from './device.mjs';

// {s, A, B}: the stand-in and the two devices.
export async function openPair() {
  const s = await startServer({ channelIds: 'bare' });
  const [A, B] = await Promise.all([Device.open(s, 'A'), Device.open(s, 'B')]);
  return { s, A, B };
}

export async function closePair({ s, A, B }) {
  await Promise.all([A?.close(), B?.close()]);
  await s?.stop();
}

let accounts = 0;
// A fresh account (its name begins with `prefix`) signed in on the given
// devices, each with its own token; its identity.
export async function signInFresh(s, prefix, devices) {
  const identity = `${prefix}${(accounts += 1)}-${process.pid}@example.org`;
  for (const d of devices) {
    const a = await s.account(identity);
    await d.call('signIn', { auth: a.auth, authMeta: a.authMeta, state: a.state });
  }
  return identity;
}
