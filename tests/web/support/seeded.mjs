// A seeded source of numbers in [0, 1) (mulberry32), so that a random test
// runs the same cases every time, and the helpers drawn from it.
export const prng = (seed) => () => {
  seed = (seed + 0x6d2b79f5) | 0;
  let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
  t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
};
export const int = (rng, n) => Math.floor(rng() * n);
export const pick = (rng, arr) => arr[int(rng, arr.length)];
