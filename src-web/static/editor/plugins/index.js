// The editor's plugins: plugin name -> its table of hook functions. The hook
// table (pluginfw/init_hooks.js) decides which of them run for which hook,
// and in which order. The page controller hands this table to the editor
// facade, so the editor core never imports a plugin. Also what the page
// reads of two plugins: the selection tracker and the outline seam of the
// headings.
import { hooks as ep_align } from './ep_align/index.js';
import { hooks as ep_attachment } from './ep_attachment/index.js';
import { hooks as ep_audio_upload } from './ep_audio_upload/index.js';
import { hooks as ep_clear_format } from './ep_clear_format/index.js';
import { hooks as ep_common } from './ep_common/export_hooks.js';
import { hooks as ep_common_refine_common } from './ep_common_refine_common/index.js';
import { hooks as ep_common_refine_ol_ul } from './ep_common_refine_ol_ul/index.js';
import { hooks as ep_font_bg_color } from './ep_font_bg_color/index.js';
import { hooks as ep_font_color } from './ep_font_color/index.js';
import { hooks as ep_font_family } from './ep_font_family/index.js';
import { hooks as ep_font_size } from './ep_font_size/index.js';
import { hooks as ep_format_painter } from './ep_format_painter/index.js';
import { hooks as ep_headings2 } from './ep_headings2/index.js';
import { hooks as ep_hyperlink } from './ep_hyperlink/index.js';
import { hooks as ep_image_upload } from './ep_image_upload/index.js';
import { hooks as ep_innerlink } from './ep_innerlink/index.js';
import { hooks as ep_mathjax } from './ep_mathjax/index.js';
import { hooks as ep_special_chars } from './ep_special_chars/index.js';
import { hooks as ep_subscript_and_superscript } from './ep_subscript_and_superscript/index.js';
import { hooks as ep_table } from './ep_table/index.js';
import { hooks as ep_video_upload } from './ep_video_upload/index.js';

export const plugins = Object.freeze({
  ep_align,
  ep_attachment,
  ep_audio_upload,
  ep_clear_format,
  ep_common,
  ep_common_refine_common,
  ep_common_refine_ol_ul,
  ep_font_bg_color,
  ep_font_color,
  ep_font_family,
  ep_font_size,
  ep_format_painter,
  ep_headings2,
  ep_hyperlink,
  ep_image_upload,
  ep_innerlink,
  ep_mathjax,
  ep_special_chars,
  ep_subscript_and_superscript,
  ep_table,
  ep_video_upload,
});

export { getEditorSelection, getNodeSelection } from './ep_common_refine_common/index.js';
export { setOutlineBuilder } from './ep_headings2/index.js';
export { clearCachedFileKey2TrueUrl } from './ep_utils/file-urls.js';
export { saveShownFile } from './ep_utils/files.js';
