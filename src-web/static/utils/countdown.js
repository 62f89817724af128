// One page-wide countdown: a second user that sets it replaces the first
// one's count and action.
export const CountDown = {
  tick: 0,
  callback: null,

  set(count, action) {
    this.tick = Number.isFinite(count) ? count : 0;
    this.callback = typeof action === 'function' ? action : null;
  },

  // Lowers the count; at 0 or below runs the action, again on every tick.
  doTick() {
    this.tick -= 1;
    if (this.tick <= 0 && this.callback) this.callback();
  },
};
