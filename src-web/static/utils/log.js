// Console diagnostics of the page, through one replaceable sink so tests
// can read them and keep their output quiet.
let sink = (level, args) => console[level](...args);

export function setLogSink(fn) {
  const previous = sink;
  sink = fn ?? ((level, args) => console[level](...args));
  return previous;
}

export const log = {
  info: (...args) => sink('log', args),
  warn: (...args) => sink('warn', args),
  error: (...args) => sink('error', args),
};
