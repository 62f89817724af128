// Audio lines (attribute `audio` on the line marker, with `audioWidth`):
// rendered as a player of the stored clip; nothing in this build inserts
// them.
import { makeMediaLinePlugin } from '../ep_utils/media-line.js';

export const hooks = makeMediaLinePlugin('audio');
