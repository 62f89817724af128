// Record ids: milliseconds since 1288834974657 shifted left by 22 bits,
// data-centre 1 at bit 17 (the page's own ids use 0), worker 1 at bit 12 and a
// 12-bit sequence. One generator for everything, strictly ascending, so the
// decimal texts (all 19 digits) sort like the numbers.
const EPOCH = 1288834974657n;

export class IdMint {
  constructor(clock) {
    this.clock = clock;
    this.last = 0n;
  }

  next() {
    const ms = BigInt(Math.floor(this.clock.now()));
    let id = ((ms - EPOCH) << 22n) | (1n << 17n) | (1n << 12n);
    if (id <= this.last) id = this.last + 1n;
    this.last = id;
    return id;
  }
}

export class Clock {
  constructor() {
    this.offsetMs = 0;
  }
  now() {
    return Date.now() + this.offsetMs;
  }
  advance(ms) {
    this.offsetMs += ms;
    return this.now();
  }
}
