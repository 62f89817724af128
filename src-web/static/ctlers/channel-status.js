// The header's sign that the server channel is down: shown while the
// channel is reconnecting or has given up for now (it keeps trying), hidden
// when it is connected and whenever the account is offline. What the user
// types is kept on this computer either way.
import { getLangTxt } from '../langs/index.js';

const DOWN = new Set(['RECONNECTING', 'DISCONNECTED']);
const byId = (id) => globalThis.document?.getElementById(id) ?? null;

export const ChannelStatus = {
  // The channel's state, or null when there is no channel.
  show(state) {
    const el = byId('channelStatus');
    if (!el) return;
    const down = DOWN.has(state);
    el.classList.toggle('displayNone', !down);
    el.dataset.state = down ? state : '';
    el.title = down ? getLangTxt('channelDownHoverTips') : '';
  },
};
