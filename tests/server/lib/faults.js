// Faults injected on demand: the next `count` requests or messages of a
// target are disturbed in the given mode.
export const HTTP_MODES = ['code', 'nodata', 'http', 'garbage', 'reset', 'delay'];
export const CHANNEL_MODES = ['code', 'nodata', 'garbage', 'reset', 'delay', 'drop', 'duplicate'];
export const STORE_MODES = ['http', 'reset', 'delay'];

export class FaultPlan {
  constructor() {
    this.reset();
  }

  reset() {
    this.queue = [];
  }

  add({ target, count = 1, mode, ms = 0 }) {
    if (typeof target !== 'string' || !/^(http|channel|store):\S+$/.test(target)) {
      throw new Error('target must look like "http:/latestClis", "channel:CLI_OP:sync" or "store:PUT"');
    }
    const kind = target.slice(0, target.indexOf(':'));
    const modes = { http: HTTP_MODES, channel: CHANNEL_MODES, store: STORE_MODES }[kind];
    if (!modes.includes(mode)) throw new Error(`mode must be one of ${modes.join(', ')} for ${target}`);
    const n = Number(count);
    if (!Number.isInteger(n) || n < 1 || n > 1000) throw new Error('count must be an integer 1..1000');
    const delay = Number(ms);
    if (!Number.isFinite(delay) || delay < 0 || delay > 60000) throw new Error('ms must be 0..60000');
    const f = { target, remaining: n, mode, ms: delay };
    this.queue.push(f);
    return f;
  }

  // Takes one use of the first armed fault among the given targets.
  take(...targets) {
    const f = this.queue.find((x) => targets.includes(x.target) && x.remaining > 0);
    if (!f) return null;
    f.remaining -= 1;
    if (f.remaining === 0) this.queue = this.queue.filter((x) => x !== f);
    return { mode: f.mode, ms: f.ms, target: f.target };
  }

  list() {
    return this.queue.map((f) => ({ ...f }));
  }
}
