// The synchronisation loop: a pass 60 s after the previous one finished,
// while online. What it runs is injected (createSyncLoop), so the loop
// knows nothing of how entries are fetched or a pass is made.
import { Build } from '../utils/build.js';
import { log } from '../utils/log.js';

// The period (a test may shorten it).
export const SyncTiming = { intervalMs: 60000 };

// A loop over `latest()` -> the server's newer entries (or false),
// `pass(entries)` -> whether local records changed, and `online()` ->
// whether another round follows.
export function createSyncLoop({ latest, pass, online }) {
  let timer = null;
  let passing = false;
  return {
    // Starts the loop (not in a browser build); a start while its timer is
    // armed or its pass runs starts nothing new. `afterPass(changed)` is
    // told after each pass.
    start(afterPass) {
      if (Build.IS_WEB || timer !== null || passing) return;
      const arm = () => {
        timer = setTimeout(async () => {
          timer = null;
          passing = true;
          let changed = false;
          try {
            changed = await pass(await latest());
          } catch (e) {
            log.error('synchronisation loop:', e);
          } finally {
            passing = false;
          }
          if (typeof afterPass === 'function') {
            try {
              await afterPass(changed);
            } catch (e) {
              log.error('after the synchronisation pass:', e);
            }
          }
          if (online()) arm();
        }, SyncTiming.intervalMs);
      };
      arm();
    },

    // Whether the loop's timer is armed or its pass runs.
    running: () => timer !== null || passing,
  };
}
