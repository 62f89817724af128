// Starts the video player (video.js, a classic script loaded once) on every
// video line that enters the document; players of lines that left it are
// disposed of.
import { log } from '../../../utils/log.js';

let loading = null;

function videojsLib() {
  if (globalThis.videojs) return Promise.resolve(globalThis.videojs);
  if (!loading) {
    loading = new Promise((resolve, reject) => {
      const el = globalThis.document.createElement('script');
      el.src = new URL('../../../vendor/video.min.js', import.meta.url).href;
      el.onload = () => (globalThis.videojs ? resolve(globalThis.videojs) : reject(new Error('video.js defined nothing')));
      el.onerror = () => reject(new Error('video.js could not be loaded'));
      globalThis.document.head.appendChild(el);
    }).catch((e) => {
      loading = null;
      throw e;
    });
  }
  return loading;
}

// The player's control bar, in this order.
export const PLAYER_OPTIONS = Object.freeze({
  fluid: true,
  playbackRates: [0.5, 1, 1.5, 2, 2.5],
  inactivityTimeout: 0,
  controlBar: {
    children: [
      'playToggle',
      'currentTimeDisplay',
      'progressControl',
      'durationDisplay',
      'playbackRateMenuButton',
      { name: 'volumePanel', inline: false, vertical: true },
      'fullscreenToggle',
    ],
  },
});

function disposeDetached(videojs) {
  for (const player of Object.values(videojs.getPlayers?.() ?? {})) {
    if (player && !player.isDisposed?.() && !player.el()?.isConnected) player.dispose();
  }
}

export async function startPlayer(video) {
  if (!video || video.dataset.player) return;
  video.dataset.player = '1';
  // The player alone loads the element: a load started under it would be
  // torn down by the player's own (see loadWhenResolved).
  let player = null;
  let wanted = null;
  const type = () => video.querySelector('source')?.getAttribute('type') || undefined;
  const give = () => {
    if (player && wanted && video.getAttribute('src') !== wanted && video.currentSrc !== wanted) player.src({ src: wanted, type: type() });
  };
  video.playFrom = (url) => {
    wanted = url;
    give();
  };
  try {
    const videojs = await videojsLib();
    disposeDetached(videojs);
    if (!video.isConnected) return;
    player = videojs(video, { ...PLAYER_OPTIONS, language: globalThis.navigator?.language || 'zh-CN' });
    // an address that came before the player took the element
    give();
  } catch (e) {
    log.error('the video player could not start:', e);
    // without a player the element plays by itself
    delete video.playFrom;
    if (wanted) video.load();
  }
}

export const hooks = {
  aceDomLinePostInsert2Document(hook, { node }) {
    const video = node?.querySelector?.('video');
    if (video) startPlayer(video);
  },
};
