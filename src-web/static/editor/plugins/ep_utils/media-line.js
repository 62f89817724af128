// One plugin body for audio and video lines, which a note may hold: the
// line marker carries `<kind>` (the URI-encoded file key) and `<kind>Width`,
// and renders as a player of the stored file inside a media island.
import { escapeHTMLAttribute, escapeHTML } from '../../model/security.js';
import { displayNameOfKey, lastSegment, safeDecode } from '../../../models/file-keys.js';
import { markerValue, replaceMarker } from './export-line.js';
import { changeFileKey2TrueUrl } from './file-urls.js';
import {
  DEFAULT_MEDIA_WIDTH,
  legacySrc,
  loadWhenResolved,
  mediaClassValue,
  mediaFallbackText,
  mediaKeyClass,
  mediaTypeOf,
  reloadFailedSources,
  widthStyle,
} from './media.js';

const attr = (name, value) => ` ${name}="${escapeHTMLAttribute(value)}"`;

// The player of a marker span's classes, or null. kind: "audio" or "video".
export function mediaHtml(kind, cls) {
  const key = mediaClassValue(cls, `${kind}:`);
  if (!key) return null;
  const width = mediaClassValue(cls, `${kind}Width:`);
  const style = widthStyle(width);
  // No address until the line is in the page and its playable copy is
  // made: an element given a placeholder starts loading it at once, and
  // the real load then tears that one down (see loadWhenResolved).
  const source = `<source${attr('urlKey', key)}${attr('type', mediaTypeOf(kind, key))}>`;
  // the island's classes carry the attributes back when the line is read
  const classes = `media-island ${kind}:${key}${width ? ` ${kind}Width:${width}` : ''}`;
  if (kind === 'audio') {
    return `<audio controls preload="metadata" contenteditable="false"${attr('class', `${classes}${style ? ' custom-audio' : ''}`)}`
      + `${style ? attr('style', style) : ''}>${source}${escapeHTML(mediaFallbackText(kind))}</audio>`;
  }
  const lang = globalThis.navigator?.language || 'zh-CN';
  return `<div contenteditable="false"${attr('class', `${classes} custom-video-wrap`)}${style ? attr('style', style) : ''}>`
    + `<video class="video-js vjs-big-play-centered vjs-fluid custom-video" controls preload="metadata"${attr('lang', lang)}>`
    + `${source}<p class="vjs-no-js">${escapeHTML(mediaFallbackText(kind))}</p></video></div>`;
}

const EXPORT_ICONS = { audio: 'ri-music-2-line', video: 'ri-film-line' };

// How a media line shows in a note's HTML: an icon and the file's name
// (no player: the copy it plays from belongs to the editor).
export function mediaExportHtml(kind, value) {
  const v = String(value ?? '');
  const key = v.startsWith(`<${kind}`) ? legacySrc(v, kind) : v;
  const decoded = safeDecode(key) ?? key;
  const name = displayNameOfKey(lastSegment(decoded));
  return `<span class="media-file ${kind}-file"><i class="${EXPORT_ICONS[kind]}"></i> ${escapeHTML(name)}</span>`;
}

export function makeMediaLinePlugin(kind) {
  const widthKey = `${kind}Width`;
  const cap = kind[0].toUpperCase() + kind.slice(1);
  const selector = kind === 'audio' ? 'audio' : 'video';
  return {
    aceInitialized(hook, { ace2info, documentAttributeManager: dam }) {
      ace2info[`ace_add${cap}`] = (line, key) => {
        if (kind === 'audio') dam.setAttributeOnLine(line, widthKey, DEFAULT_MEDIA_WIDTH);
        dam.setAttributeOnLine(line, kind, key);
      };
      ace2info[`ace_remove${cap}`] = (line) => {
        dam.removeAttributeOnLine(line, kind);
        dam.removeAttributeOnLine(line, widthKey);
      };
      ace2info[`ace_resize${cap}`] = (width, line) => {
        if (width === '') dam.removeAttributeOnLine(line, widthKey);
        else dam.setAttributeOnLine(line, widthKey, String(width));
      };
    },
    aceAttribsToClasses(hook, { key, value }) {
      if (!value) return [];
      if (key === kind) {
        const c = mediaKeyClass(`${kind}:`, kind, value);
        return c ? [c] : [];
      }
      if (key === widthKey) return [`${widthKey}:${String(value).split(' ')[0]}`];
      return [];
    },
    aceDomLineProcessLineAttributes(hook, { cls }) {
      const html = mediaHtml(kind, cls);
      return html ? [{ html, processedMarker: true }] : [];
    },
    aceDomLinePreInsert2Document(hook, { node }) {
      const sources = [...(node?.querySelectorAll?.(`${selector} > source`) ?? [])]
        .filter((s) => !(s.getAttribute('urlKey') ?? '').startsWith('data:'));
      if (sources.length) changeFileKey2TrueUrl(sources, 'src', 'urlKey', loadWhenResolved);
    },
    acePostWriteDomLineHTML(hook, { node }) {
      reloadFailedSources(node, selector);
    },
    getLineHTMLForExport(hook, context) {
      const value = markerValue(context, kind);
      if (value) replaceMarker(context, mediaExportHtml(kind, value));
    },
    aceRegisterBlockElements: () => [selector],
    ccRegisterBlockElements: () => [selector],
    // a line read back from the page: the island's classes
    collectContentPre(hook, { state, cls }) {
      if (!/(?:^| )media-island(?: |$)/.test(cls ?? '')) return;
      const key = mediaClassValue(cls, `${kind}:`);
      if (!key) return;
      state.lineAttributes[kind] = key;
      const width = mediaClassValue(cls, `${widthKey}:`);
      if (width) state.lineAttributes[widthKey] = width;
    },
  };
}
