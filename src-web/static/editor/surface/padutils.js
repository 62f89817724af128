// Small helpers of the editor: character classes of words and addresses,
// values kept on DOM nodes, revision numbers, and the operation key.
import { log } from '../../utils/log.js';
import { randomString } from '../../utils/random.js';
import { escapeHTML } from '../model/security.js';

export { randomString };

// Code point ranges of word characters (Backspace with a modifier removes
// a run of them).
const WORD_RANGES = '\\u0030-\\u0039\\u0041-\\u005A\\u0061-\\u007A\\u00C0-\\u00D6\\u00D8-\\u00F6\\u00F8-\\u00FF' +
  '\\u0100-\\u1FFF\\u3040-\\u9FFF\\uF900-\\uFDFF\\uFE70-\\uFEFE\\uFF10-\\uFF19\\uFF21-\\uFF3A\\uFF41-\\uFF5A' +
  '\\uFF66-\\uFFDC';

// One word character.
export const wordCharRegex = new RegExp(`[${WORD_RANGES}]`);

// Characters of an address, and those it may not end with.
const URL_CHAR = `[${WORD_RANGES}\\-:@_.,~%+/?=&#!;()\\[\\]$'*]`;
const URL_END = `[${WORD_RANGES}\\-@_~%+/=&#(\\[$]`;
const URL_START = '(?:(?:(?:x-)?man|afp|file|ftps?|gopher|https?|nfs|sftp|smb|txmt)://|(?:about|geo|mailto|tel):|www\\.)';

// Text that looks like an address (global: use with exec or matchAll).
export const urlRegex = new RegExp(`${URL_START}${URL_CHAR}*${URL_END}`, 'g');

// Values kept on DOM nodes, under "_magicdom_" + name.
export const getAssoc = (node, name) => node[`_magicdom_${name}`];
export const setAssoc = (node, name, value) => {
  node[`_magicdom_${name}`] = value;
};

export const isNodeText = (node) => node?.nodeType === 3;

// The first index in 0..n at which the monotonic predicate holds (n when it
// never does).
export function binarySearch(n, predicate) {
  let lo = 0;
  let hi = n;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (predicate(mid)) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}

// Runs step() every stepTime ms, stepsAtOnce times a tick, until it
// answers false; scheduleAnimation starts it when it is not running.
export function makeAnimationScheduler(step, stepTime, stepsAtOnce = 1) {
  let timer = null;
  const tick = () => {
    timer = null;
    for (let i = 0; i < stepsAtOnce; i++) {
      if (!step()) return;
    }
    timer = setTimeout(tick, stepTime);
  };
  return {
    scheduleAnimation() {
      if (timer === null) timer = setTimeout(tick, 0);
    },
  };
}

export function warnDeprecated(...args) {
  log.warn('deprecated:', ...args);
}

// An error carrying the given name.
export class CustomError extends Error {
  constructor(message, name = 'Error') {
    super(message);
    this.name = name;
  }
}

// A revision number as an integer; a text is read as a decimal number.
export function checkValidRev(rev) {
  let r = rev;
  if (typeof r !== 'number') r = Number.parseInt(r, 10);
  if (Number.isNaN(r)) throw new CustomError('rev is not a number', 'apierror');
  if (r < 0) throw new CustomError('rev is not a negative number', 'apierror');
  if (!Number.isInteger(r)) throw new CustomError('rev is a float value', 'apierror');
  return r;
}

export const padutils = {
  escapeHtml: escapeHTML,
  wordCharRegex,
  urlRegex,
  getAssoc,
  setAssoc,
  isNodeText,
  binarySearch,
  makeAnimationScheduler,
  warnDeprecated,
  randomString,
};
