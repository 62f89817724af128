// The editor's plugins: plugin name -> its table of hook functions. The hook
// table (init_hooks.js) decides which of them run for which hook, and in
// which order.
export const plugins = Object.freeze({});
