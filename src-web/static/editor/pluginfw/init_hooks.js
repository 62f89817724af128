// The page's hook table: for every hook, the plugins that handle it, in the
// order they run. The order is binding: it decides the order of the classes
// on a text span, which wrapper of a line is outermost and whose class list
// a span keeps. Each plugin module offers its hook functions in a table
// keyed by hook name (`hooks`); the page's plugins are listed in
// ../plugins/index.js.
import { registry } from './registry.js';

export const HOOK_TABLE = Object.freeze({
  aceEditEvent: ['ep_font_family', 'ep_headings2', 'ep_font_size', 'ep_subscript_and_superscript'],
  postToolbarInit: ['ep_align'],
  aceDomLineProcessLineAttributes: ['ep_align', 'ep_headings2', 'ep_image_upload', 'ep_audio_upload',
    'ep_video_upload', 'ep_table'],
  postAceInit: ['ep_font_color', 'ep_font_bg_color', 'ep_font_family', 'ep_font_size', 'ep_headings2',
    'ep_subscript_and_superscript', 'ep_special_chars', 'ep_mathjax', 'ep_image_upload', 'ep_attachment',
    'ep_hyperlink', 'ep_clear_format', 'ep_format_painter', 'ep_table'],
  aceInitialized: ['ep_align', 'ep_font_color', 'ep_font_bg_color', 'ep_font_size', 'ep_headings2',
    'ep_font_family', 'ep_mathjax', 'ep_image_upload', 'ep_audio_upload', 'ep_video_upload', 'ep_table'],
  aceAttribsToClasses: ['ep_align', 'ep_font_color', 'ep_font_bg_color', 'ep_font_family', 'ep_font_size',
    'ep_headings2', 'ep_mathjax', 'ep_image_upload', 'ep_audio_upload', 'ep_video_upload', 'ep_attachment',
    'ep_hyperlink', 'ep_innerlink', 'ep_table'],
  collectContentPre: ['ep_align', 'ep_font_color', 'ep_font_bg_color', 'ep_font_family', 'ep_font_size',
    'ep_headings2', 'ep_subscript_and_superscript', 'ep_mathjax', 'ep_attachment', 'ep_hyperlink', 'ep_table',
    'ep_audio_upload', 'ep_video_upload'],
  aceRegisterBlockElements: ['ep_align', 'ep_headings2', 'ep_subscript_and_superscript', 'ep_image_upload',
    'ep_audio_upload', 'ep_video_upload', 'ep_table'],
  aceCreateDomLine: ['ep_font_color', 'ep_font_bg_color', 'ep_font_size', 'ep_font_family', 'ep_mathjax',
    'ep_attachment', 'ep_hyperlink', 'ep_innerlink'],
  aceAttribClasses: ['ep_subscript_and_superscript'],
  collectContentPost: ['ep_mathjax'],
  collectContentImage: ['ep_image_upload'],
  ccRegisterBlockElements: ['ep_image_upload', 'ep_audio_upload', 'ep_video_upload'],
  acePostWriteDomLineHTML: ['ep_audio_upload', 'ep_video_upload', 'ep_attachment', 'ep_hyperlink',
    'ep_innerlink', 'ep_table'],
  aceKeyEvent: ['ep_table', 'ep_image_upload'],
  collectContentLineBreak: ['ep_table'],
  // the plugins that draw a whole line come first; the common rewrite of
  // headings, alignment, fonts and links runs over what they drew
  getLineHTMLForExport: ['ep_image_upload', 'ep_audio_upload', 'ep_video_upload', 'ep_mathjax', 'ep_table', 'ep_common'],
  exportHtmlAdditionalTagsWithData: ['ep_common'],
  exportHtmlAdditionalTags: ['ep_common'],
  aceDomLinePostInsert2Document: ['ep_common_refine_ol_ul'],
  aceDomLinePreInsert2Document: ['ep_attachment', 'ep_audio_upload', 'ep_image_upload', 'ep_video_upload'],
  aceSelectionChanged: ['ep_image_upload', 'ep_common_refine_common'],
  aceClickUrlEvent: ['ep_hyperlink'],
  exportHtmlUrlWithData: ['ep_common'],
});

function entry(hookName, plugin, fn) {
  const name = `${plugin}.${hookName}`;
  return {
    hook_name: hookName,
    hook_fn: fn,
    hook_fn_name: name,
    part: { name, hooks: { [hookName]: plugin }, plugin, full_name: plugin },
  };
}

// Fills the registry from the table: each hook gets the functions of the
// plugins that are installed and offer it, in table order, replacing any
// earlier list. `plugins` maps a plugin name to its table of hook functions.
export function init_hooks(plugins = {}) {
  for (const name of Object.keys(registry.hooks)) delete registry.hooks[name];
  for (const [hookName, order] of Object.entries(HOOK_TABLE)) {
    const entries = [];
    for (const plugin of order) {
      const fn = plugins[plugin]?.[hookName];
      if (typeof fn === 'function') entries.push(entry(hookName, plugin, fn));
    }
    registry.hooks[hookName] = entries;
  }
}
