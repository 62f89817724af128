// The editor's plugins: plugin name -> its table of hook functions. The hook
// table (init_hooks.js) decides which of them run for which hook, and in
// which order.
import { hooks as epCommonExport } from '../ep_common/export_hooks.js';

export const plugins = Object.freeze({
  ep_common: epCommonExport,
});
