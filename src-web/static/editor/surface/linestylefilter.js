// From one line's text and attribution to the (text, classes) pieces that
// the line renderer turns into spans.
//
// The pieces pass through a stack of filters: the line style filter splits
// the text at attribution runs and gives each run its classes; below it the
// address filter marks text that looks like an address ("may-url:<text>"),
// and plugin filters may wrap it further.
import { authorToClassName } from '../model/authorclass.js';
import { attribKeys, lineAttributes } from '../model/constants.js';
import * as Changeset from '../model/changeset.js';
import * as attributes from '../model/attributes.js';
import { urlRegex } from './padutils.js';
import { callAll } from '../pluginfw/hooks.js';
import { registry } from '../pluginfw/registry.js';

// Formatting attributes with a class of their own; plugins add to it.
export const ATTRIB_CLASSES = {
  bold: 'tag:b',
  italic: 'tag:i',
  underline: 'tag:u',
  strikethrough: 'tag:s',
};

export const lineAttributeMarker = 'lineAttribMarker';

export const getAuthorClassName = (author) => authorToClassName(author);

const joinClasses = (a, b) => (a && b ? `${a} ${b}` : a || b);

// The classes of one attribution run.
function classesOfRun(attribs, pool) {
  const classes = [];
  const present = {};
  let marker = false;
  for (const [key, value] of attributes.attribsFromString(attribs, pool)) {
    if (!key || !value) continue;
    present[key] = value;
    if (lineAttributes.includes(key)) marker = true;
    if (key === attribKeys.author) classes.push(getAuthorClassName(value));
    else if (key === attribKeys.list) classes.push(`list:${value}`);
    else if (key === attribKeys.start) classes.push(`start:${value}`);
    else if (Object.prototype.hasOwnProperty.call(ATTRIB_CLASSES, key)) classes.push(ATTRIB_CLASSES[key]);
    else {
      const extra = callAll('aceAttribsToClasses', { linestylefilter, key, value });
      if (extra.length > 0) classes.push(extra.join(' '));
    }
  }
  callAll('aceAfterAttribsToClasses', present);
  if (marker) classes.push(lineAttributeMarker);
  return classes.join(' ');
}

// The classes of attribute strings already seen, per pool contents (a
// pool's number map is replaced when it is cleared, and numbers are never
// given again otherwise), dropped when the class table grows.
let classCache = new WeakMap();

function cachedClasses(attribs, pool) {
  // a hook told of every run's attributes must be told every time
  if ((registry.hooks.aceAfterAttribsToClasses ?? []).length > 0 || !pool?.numToAttrib) {
    return classesOfRun(attribs, pool);
  }
  let cache = classCache.get(pool.numToAttrib);
  if (!cache) {
    cache = new Map();
    classCache.set(pool.numToAttrib, cache);
  }
  let cls = cache.get(attribs);
  if (cls === undefined) {
    cls = classesOfRun(attribs, pool);
    cache.set(attribs, cls);
  }
  return cls;
}

const mergeAttribClasses = () => {
  let grew = false;
  for (const extra of callAll('aceAttribClasses', ATTRIB_CLASSES)) {
    if (!extra || typeof extra !== 'object') continue;
    for (const [k, v] of Object.entries(extra)) {
      if (ATTRIB_CLASSES[k] !== v) {
        ATTRIB_CLASSES[k] = v;
        grew = true;
      }
    }
  }
  if (grew) classCache = new WeakMap();
};

// Splits the text handed to it at the attribution runs of the line and
// passes each piece on with the run's classes added.
export function getLineStyleFilter(lineLength, aline, textAndClassFunc, pool) {
  mergeAttribClasses();
  if (lineLength === 0) return textAndClassFunc;
  // runs: [end, classes], adjacent runs with the same classes merged
  const runs = [];
  let pos = 0;
  for (const op of Changeset.deserializeOps(aline)) {
    const cls = cachedClasses(op.attribs, pool);
    pos += op.chars;
    const last = runs[runs.length - 1];
    if (last && last.cls === cls) last.end = pos;
    else runs.push({ end: pos, cls });
  }
  let at = 0;
  let run = 0;
  let plain = null;
  return (txt, cls) => {
    if (plain === null) {
      const disabled = callAll('disableAuthorColorsForThisLine', { linestylefilter, text: txt, class: cls });
      plain = disabled.length > 0 && disabled[0] === true;
    }
    if (plain) {
      textAndClassFunc(txt, cls);
      return;
    }
    let rest = txt;
    while (rest.length > 0) {
      while (run < runs.length && runs[run].end <= at) run++;
      if (run >= runs.length) {
        // text past the attribution: no classes of its own
        textAndClassFunc(rest, cls);
        at += rest.length;
        return;
      }
      const n = Math.min(rest.length, runs[run].end - at);
      textAndClassFunc(rest.substring(0, n), joinClasses(cls, runs[run].cls));
      rest = rest.substring(n);
      at += n;
    }
  };
}

// A function that takes the text in pieces and cuts it again at the given
// positions of the whole text, each cut piece passed on.
export function textAndClassFuncSplitter(func, splitPoints) {
  let next = 0;
  let at = 0;
  const points = splitPoints ?? [];
  const spanHandler = (txt, cls) => {
    if (next >= points.length) {
      func(txt, cls);
      at += txt.length;
      return;
    }
    let rest = txt;
    while (rest.length > 0) {
      while (next < points.length && points[next] <= at) next++;
      const n = next < points.length ? Math.min(rest.length, points[next] - at) : rest.length;
      func(rest.substring(0, n), cls);
      rest = rest.substring(n);
      at += n;
    }
  };
  return spanHandler;
}

// A filter that gives text matching regex the class "<tag>:<matched text>".
// `mayMatch` (text) answers false for a text the regex cannot match, which
// spares the search.
export function getRegexpFilter(regex, tag, mayMatch = () => true) {
  // compiled once: every line reuses it
  const re = new RegExp(regex.source, regex.flags.includes('g') ? regex.flags : `${regex.flags}g`);
  return (lineText, textAndClassFunc) => {
    if (!mayMatch(lineText)) return textAndClassFunc;
    const spans = [];
    re.lastIndex = 0;
    for (let m = re.exec(lineText); m !== null; m = re.exec(lineText)) {
      if (m[0].length > 0) spans.push([m.index, m.index + m[0].length]);
      else re.lastIndex++;
    }
    if (spans.length === 0) return textAndClassFunc;
    const classAt = (pos) => {
      for (const [s, e] of spans) {
        if (pos >= s && pos < e) return `${tag}:${lineText.substring(s, e)}`;
        if (s > pos) break;
      }
      return '';
    };
    let at = 0;
    const splitPoints = spans.flat();
    const handler = (txt, cls) => {
      textAndClassFunc(txt, joinClasses(cls, classAt(at)));
      at += txt.length;
    };
    return textAndClassFuncSplitter(handler, splitPoints);
  };
}

// Every address holds a colon ("://", "mailto:" ...) or starts with "www.".
export const getURLFilter = getRegexpFilter(urlRegex, 'may-url', (t) => t.includes(':') || t.includes('www.'));

// Cuts the text before every "@".
export function getAtSignSplitterFilter(lineText, textAndClassFunc) {
  const points = [];
  for (let i = lineText.indexOf('@'); i > 0; i = lineText.indexOf('@', i + 1)) points.push(i);
  return points.length ? textAndClassFuncSplitter(textAndClassFunc, points) : textAndClassFunc;
}

// The filters below the line style filter, innermost first.
export function getFilterStack(lineText, textAndClassFunc, browser) {
  let func = getURLFilter(lineText, textAndClassFunc);
  for (const filter of callAll('aceGetFilterStack', { linestylefilter, browser })) {
    if (typeof filter === 'function') func = filter(lineText, func);
  }
  return func;
}

// Feeds one line (with or without its newline) into a line renderer.
export function populateDomLine(textLine, aline, pool, domLineObj) {
  const text = textLine.endsWith('\n') ? textLine.slice(0, -1) : textLine;
  let func = (txt, cls) => domLineObj.appendSpan(txt, cls);
  func = getFilterStack(text, func, domLineObj.browser);
  func = getLineStyleFilter(text.length, aline, func, pool);
  func(text, '');
}

export const linestylefilter = {
  ATTRIB_CLASSES,
  lineAttributeMarker,
  getAuthorClassName,
  getLineStyleFilter,
  getFilterStack,
  getURLFilter,
  getRegexpFilter,
  textAndClassFuncSplitter,
  getAtSignSplitterFilter,
  populateDomLine,
};
