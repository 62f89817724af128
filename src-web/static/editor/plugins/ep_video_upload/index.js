// Video lines (attribute `video` on the line marker, with `videoWidth`):
// rendered as a player of the stored video, which ep_common_refine_ol_ul
// starts; nothing in this build inserts them.
import { makeMediaLinePlugin } from '../ep_utils/media-line.js';

export const hooks = makeMediaLinePlugin('video');
