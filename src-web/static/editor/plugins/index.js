// The editor's plugins: plugin name -> its table of hook functions. The hook
// table (pluginfw/init_hooks.js) decides which of them run for which hook,
// and in which order. The page controller hands this table to the editor
// facade, so the editor core never imports a plugin.
import { hooks as ep_common } from '../ep_common/export_hooks.js';

export const plugins = Object.freeze({
  ep_common,
});
