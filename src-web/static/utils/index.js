// The page utilities in one place, for the views.
export { Build } from './build.js';
export { getLangTxt } from '../langs/index.js';
export { alertSelf, confirmSelf } from './dialogs.js';
export { convertBigIntToStrings, isArray, isEmpty, isMac, isWindows, trimTitle } from './page.js';
export { escapeHtml, format, genDesc, millisecondsToLocalTime, timestamp2pureDate, unescapeTitle } from './text.js';
export { findAncestorWithClass, getUniqueFileKeyWithinDom, isValidFileSize, showDomAndResizeLeftTop } from './dom.js';
export { hideDownloadProgress, hideUploadProgress, showDownloadProgress, showUploadProgress } from './progress.js';
export { CountDown } from './countdown.js';
