// Audio and video lines in the page: a player is drawn with no address to
// load until its playable copy exists, then loads once, from the copy; a
// player whose line was drawn again meanwhile loads nothing; a video is
// loaded by its player, or by itself when the player cannot start.
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { installDom } from '../../utils/dom-env.mjs';

let mediaHtml;
let loadWhenResolved;

before(async () => {
  installDom();
  ({ mediaHtml } = await import('../../../../src-web/static/editor/plugins/ep_utils/media-line.js'));
  ({ loadWhenResolved } = await import('../../../../src-web/static/editor/plugins/ep_utils/media.js'));
});

const drawn = (kind, key) => {
  const box = document.createElement('div');
  box.innerHTML = mediaHtml(kind, `${kind}:${key} ${kind}Width:320`);
  document.body.append(box);
  return box.querySelector(kind);
};

test('a player starts with nothing to load, then loads its playable copy once', async () => {
  const fetched = [];
  globalThis.fetch = async (url) => (fetched.push(url), { ok: true, blob: async () => new Blob(['x']) });
  let made = 0;
  URL.createObjectURL = () => `blob:brisvane://app/${(made += 1)}`;
  for (const [kind, name, type] of [['audio', 'tone.ogg', 'audio/ogg'], ['video', 'clip.webm', 'video/webm']]) {
    const key = encodeURIComponent(`42_${name}`);
    const media = drawn(kind, key);
    const source = media.querySelector('source');
    // A placeholder address would start a load of its own that the real one
    // then tears down.
    assert.equal(media.hasAttribute('src'), false, kind);
    assert.equal(source.hasAttribute('src'), false, `${kind}: ${source.outerHTML}`);
    assert.deepEqual([source.getAttribute('urlKey'), source.getAttribute('type')], [key, type]);

    // a video's player loads it (a load under the player would be torn
    // down by the player's own)
    const loads = [];
    media.load = () => loads.push('load');
    if (kind === 'video') media.playFrom = (url) => loads.push(url);
    loadWhenResolved(source);
    await new Promise((r) => setTimeout(r, 0));
    assert.deepEqual(loads, [], `${kind}: nothing loaded before the address is known`);

    source.setAttribute('src', `bv-asset://files/${name}`);
    loadWhenResolved(source);
    for (let i = 0; i < 5 && loads.length === 0; i += 1) await new Promise((r) => setTimeout(r, 0));
    assert.match(source.getAttribute('src'), /^blob:/, kind);
    assert.deepEqual(loads, [kind === 'video' ? source.getAttribute('src') : 'load'], kind);
  }
  assert.deepEqual(fetched, ['bv-asset://files/tone.ogg', 'bv-asset://files/clip.webm']);

  // drawn, then its line drawn again before the copy was made
  const gone = drawn('audio', encodeURIComponent('42_other.ogg'));
  let loads = 0;
  gone.load = () => (loads += 1);
  const source = gone.querySelector('source');
  source.setAttribute('src', 'bv-asset://files/other.ogg');
  loadWhenResolved(source);
  gone.parentNode.remove();
  for (let i = 0; i < 5; i += 1) await new Promise((r) => setTimeout(r, 0));
  assert.match(source.getAttribute('src'), /^blob:/);
  assert.equal(loads, 0, 'a player no longer in the page loads nothing');
});

test('a video is loaded by its player alone, and by itself when the player cannot start', async () => {
  const { startPlayer } = await import('../../../../src-web/static/editor/plugins/ep_common_refine_ol_ul/index.js');
  const settle = async () => {
    for (let i = 0; i < 5; i += 1) await new Promise((r) => setTimeout(r, 0));
  };
  const cases = [
    ['a player', () => (el) => ({ src: (s) => given.push(s), el: () => el, isDisposed: () => false }), [{ src: 'blob:one', type: 'video/webm' }], []],
    ['no player', () => () => { throw new Error('no player'); }, [], ['load']],
  ];
  let given;
  for (const [what, make, wantGiven, wantLoads] of cases) {
    given = [];
    const lib = make();
    lib.getPlayers = () => ({});
    globalThis.videojs = lib;
    const video = drawn('video', encodeURIComponent('42_clip.webm'));
    const loads = [];
    video.load = () => loads.push('load');
    const started = startPlayer(video);
    // the address may come before the player took the element
    video.playFrom?.('blob:one');
    await started;
    await settle();
    assert.deepEqual(given, wantGiven, what);
    assert.deepEqual(loads, wantLoads, what);
  }
  delete globalThis.videojs;
});
