// Editing commands of the surface: Enter and Backspace, lists and their
// numbering, indentation, formatting toggles, undo and redo, clicks on
// links, and the state of the formatting buttons. Every change goes
// through the surface's document application.
import * as Changeset from '../model/changeset.js';
import { lineCarriesKey } from '../model/attributemanager.js';
import { ChangesetUtils } from '../model/changesetutils.js';
import { isTableRowKey, MAX_LIST_LEVEL, parseListType, THE_TAB } from '../model/constants.js';
import { callAll } from '../pluginfw/hooks.js';
import { wordCharRegex } from './padutils.js';
import { makeSelectionQueries } from './selectionqueries.js';

const FORMATTING = ['bold', 'italic', 'underline', 'strikethrough'];
const OPENS_BLOCK = /[[(:{]\s*$/;

const isLowSurrogate = (c) => c >= 0xdc00 && c <= 0xdfff;
const isHighSurrogate = (c) => c >= 0xd800 && c <= 0xdbff;

export function makeEditingCommands(surface) {
  const { rep } = surface;
  const dam = surface.documentAttributeManager;
  const lineText = (i) => surface.lineText(i);
  const markerWidth = (i) => surface.markerWidth(i);

  const getLineListType = (line) => dam.getAttributeOnLine(line, 'list');
  const queries = makeSelectionQueries(dam);

  // A line any of whose characters carries a table row attribute.
  const isTableLine = (line) => lineCarriesKey(rep, line, isTableRowKey);

  // Sets each marker's `start` to the item's position among the
  // consecutive lines of its type at its level, for the list block around
  // the line; one changeset for all of them. A numbered run after a run of
  // another type at the same level starts at 1, or at its first line's own
  // `start` when it has one.
  function renumberList(line) {
    const t = parseListType(getLineListType(line));
    if (!t || t.type === 'indent') return;
    let first = line;
    while (first > 0) {
      const p = parseListType(getLineListType(first - 1));
      if (!p || p.type === 'indent') break;
      first--;
    }
    const n = surface.lineCount();
    const changes = [];
    const walk = (from, level) => {
      let i = from;
      let position = 1;
      let runType = null;
      while (i < n) {
        const lt = parseListType(getLineListType(i));
        if (!lt) return n;
        if (lt.level === level) {
          if (lt.type !== runType) {
            const own = Number.parseInt(dam.getAttributeOnLine(i, 'start'), 10);
            position = runType !== null && lt.type === 'number' && own > 0 ? own : 1;
            runType = lt.type;
          }
          if (dam.getAttributeOnLine(i, 'start') !== String(position)) changes.push([i, String(position)]);
          position++;
          i++;
        } else if (lt.level < level) {
          return i;
        } else {
          i = walk(i, level + 1);
        }
      }
      return i;
    };
    let i = first;
    while (i < n && parseListType(getLineListType(i))) i = walk(i, 1);
    if (!changes.length) return;
    const b = Changeset.builder(rep.alltext.length);
    let at = [0, 0];
    for (const [l, value] of changes) {
      ChangesetUtils.buildKeepRange(rep, b, at, [l, 0]);
      b.keep(1, 0, [['start', value]], rep.apool);
      at = [l, 1];
    }
    const cs = b.toString();
    if (!Changeset.isIdentity(cs)) surface.performDocumentApplyChangeset(cs);
  }

  // Sets (or with '' removes) a line's list, then renumbers from the next
  // line, or from this one when the next is not in a numbered list.
  function setLineListType(line, value) {
    if (value === '') {
      dam.removeAttributeOnLine(line, 'list');
      dam.removeAttributeOnLine(line, 'start');
    } else {
      dam.setAttributeOnLine(line, 'list', value);
    }
    const next = line + 1 < surface.lineCount() ? parseListType(getLineListType(line + 1)) : null;
    if (next && next.type === 'number') renumberList(line + 1);
    else renumberList(line);
  }

  // The lines of the selection; a selection ending at column 0 leaves out
  // its last line.
  function selectedLines() {
    if (!rep.selStart || !rep.selEnd) return [];
    let last = rep.selEnd[0];
    if (rep.selEnd[1] === 0 && last > rep.selStart[0]) last--;
    const out = [];
    for (let l = rep.selStart[0]; l <= last; l++) out.push(l);
    return out;
  }

  function doIndentOutdent(isOut) {
    const lines = selectedLines();
    if (!lines.length) return false;
    for (const line of lines) {
      if (isTableLine(line)) continue;
      const t = parseListType(getLineListType(line)) ?? { type: 'indent', level: 0 };
      const level = Math.max(0, Math.min(MAX_LIST_LEVEL, t.level + (isOut ? -1 : 1)));
      if (level === t.level) continue;
      setLineListType(line, level > 0 ? `${t.type}${level}` : '');
    }
    return true;
  }

  function doInsertList(type) {
    const lines = selectedLines().filter((l) => !isTableLine(l));
    if (!lines.length) return;
    const allOn = lines.every((l) => parseListType(getLineListType(l))?.type === type);
    for (const line of lines) {
      const t = parseListType(getLineListType(line));
      if (allOn) setLineListType(line, t.level > 1 ? `indent${t.level}` : '');
      else setLineListType(line, t ? `${type}${t.level}` : `${type}1`);
    }
  }

  function doReturnKey() {
    if (!rep.selStart || !rep.selEnd) return;
    const [line] = rep.selStart;
    const listType = getLineListType(line);
    const t = parseListType(listType);
    if (t && !isTableLine(line)) {
      if (lineText(line).length <= markerWidth(line) && t.type !== 'indent') {
        // an empty item leaves its level, and at the top its list
        if (t.level > 1) setLineListType(line, `${t.type}${t.level - 1}`);
        else setLineListType(line, '');
        return;
      }
      const start = rep.selStart[1] < markerWidth(line) ? [line, markerWidth(line)] : rep.selStart;
      surface.performDocumentReplaceRange(start, rep.selEnd, '\n');
      const newLine = rep.selStart[0];
      setLineListType(newLine, listType);
      surface.setSelection([newLine, markerWidth(newLine)], [newLine, markerWidth(newLine)]);
      return;
    }
    surface.performDocumentReplaceRange(rep.selStart, rep.selEnd, '\n');
    const [caretLine, caretCol] = rep.selStart;
    if (caretLine === 0 || caretCol !== 0) return;
    const prev = lineText(caretLine - 1);
    let indent = /^ */.exec(prev.substring(markerWidth(caretLine - 1)))[0];
    if (OPENS_BLOCK.test(prev)) indent += THE_TAB;
    if (!indent) return;
    surface.performDocumentReplaceRange([caretLine, 0], [caretLine, 0], indent);
    surface.setSelection([caretLine, indent.length], [caretLine, indent.length]);
  }

  const removeRange = (start, end) => surface.performDocumentReplaceRange(start, end, '');

  function doDeleteKey(evt) {
    if (!rep.selStart || !rep.selEnd) return;
    const [line, col] = rep.selStart;
    if (line !== rep.selEnd[0] || col !== rep.selEnd[1]) {
      removeRange(rep.selStart, rep.selEnd);
    } else {
      const mw = markerWidth(line);
      const text = lineText(line);
      if (col > mw) {
        const before = text.substring(mw, col);
        if (evt?.metaKey) {
          removeRange([line, mw], [line, col]);
        } else if (/^ +$/.test(before)) {
          const n = col - mw;
          removeRange([line, col - (((n - 1) % THE_TAB.length) + 1)], [line, col]);
        } else if (evt?.ctrlKey || evt?.altKey) {
          let from = col - 1;
          while (from > mw && wordCharRegex.test(text[from - 1]) && wordCharRegex.test(text[from])) from--;
          removeRange([line, from], [line, col]);
        } else {
          // never half of a surrogate pair
          const pair = isLowSurrogate(text.charCodeAt(col - 1)) && col - 2 >= mw && isHighSurrogate(text.charCodeAt(col - 2));
          removeRange([line, col - (pair ? 2 : 1)], [line, col]);
        }
      } else if (getLineListType(line)) {
        const prevBlank = line > 0 && lineText(line - 1) === '' && !getLineListType(line - 1);
        if (prevBlank) removeRange([line - 1, 0], [line, 0]);
        else setLineListType(line, '');
      } else if (mw > 0 && line > 0) {
        removeRange([line - 1, lineText(line - 1).length], [line, mw]);
      } else if (line > 0) {
        removeRange([line - 1, lineText(line - 1).length], [line, 0]);
      }
    }
    const caret = rep.selStart[0];
    const next = caret + 1 < surface.lineCount() && parseListType(getLineListType(caret + 1));
    renumberList(next ? caret + 1 : caret);
  }

  // A formatting style's button in the tool bar (looked up inside the bar:
  // the caret moves with every key, and a long note is a large page).
  const button = (key) => globalThis.document?.getElementById('editbar')?.querySelector(`[data-key="${key}"] a`) ?? null;
  const buttons = () => FORMATTING.map((key) => [key, button(key)]);

  function setButton(key, on) {
    button(key)?.classList.toggle('selected', !!on);
  }

  // The value of key at the caret: that of the character before it.
  const caretValue = (key) => dam.getAttributesOnCaret().find(([k]) => k === key)?.[1] ?? '';

  // On a selection, sets key on all of it, or clears it when all of it has
  // it; at a caret, toggles it for what is typed next there.
  function toggleAttributeOnSelection(key) {
    if (!rep.selStart || !rep.selEnd) return;
    if (rep.selStart[0] === rep.selEnd[0] && rep.selStart[1] === rep.selEnd[1]) {
      const now = surface.typing.toggle(rep.selStart, key, caretValue(key));
      if (FORMATTING.includes(key)) setButton(key, now);
      return;
    }
    const on = dam.getAttributeOnSelection(key) === true;
    dam.setAttributesOnRange(rep.selStart, rep.selEnd, [[key, on ? '' : 'true']]);
    if (FORMATTING.includes(key)) setButton(key, !on);
  }

  function doUndoRedo(which) {
    const { undoModule } = surface;
    if (!undoModule.enabled) return;
    const cs = surface.callStack;
    const old = cs.editEvent.eventType;
    cs.startNewEvent(which);
    const run = (backset, selection) => {
      if (backset) surface.performDocumentApplyChangeset(backset);
      if (selection) {
        surface.setSelection(surface.charToLineAndColumn(selection.selStart),
          surface.charToLineAndColumn(selection.selEnd), selection.selFocusAtStart);
      }
      const done = cs.editEvent;
      cs.startNewEvent(old, true);
      return done;
    };
    if (which === 'undo') undoModule.performUndo(run);
    else if (which === 'redo') undoModule.performRedo(run);
    cs.selectionAffected = true;
  }

  function clearAuthorship(prompt) {
    const whole = () => {
      const n = surface.lineCount();
      dam.setAttributesOnRange([0, 0], [n - 1, lineText(n - 1).length], [['author', '']]);
    };
    const caret = !rep.selStart || (rep.selStart[0] === rep.selEnd[0] && rep.selStart[1] === rep.selEnd[1]);
    if (!caret) dam.setAttributesOnRange(rep.selStart, rep.selEnd, [['author', '']]);
    else if (typeof prompt === 'function') prompt(whole);
    else whole();
  }

  const aceOperations = {
    ace_doReturnKey: doReturnKey,
    ace_doDeleteKey: doDeleteKey,
    ace_doIndentOutdent: doIndentOutdent,
    ace_doInsertUnorderedList: () => doInsertList('bullet'),
    ace_doInsertOrderedList: () => doInsertList('number'),
    ace_renumberList: renumberList,
    ace_getLineListType: getLineListType,
    ace_setLineListType: setLineListType,
    ace_toggleAttributeOnSelection: toggleAttributeOnSelection,
    ace_doUndoRedo: doUndoRedo,
    ace_getAttributeOnSelection: (key, prevChar) => dam.getAttributeOnSelection(key, prevChar),
    ace_getAttributeOnSelectionBv: (key, value) => queries.getAttributeOnSelectionBv(key, value),
    ace_getAttributesOnSelection: () => queries.getAttributesOnSelection(),
    ace_getAttributesInSelection: () => queries.getAttributesInSelection(),
    ace_getAttributesOnLine: (line) => queries.getAttributesOnLine(line),
    ace_clearDefaultBtnStyles: () => FORMATTING.forEach((k) => setButton(k, false)),
    ace_execCommand(name, ...args) {
      const cmd = String(name).toLowerCase();
      if (cmd !== 'clearauthorship') return;
      surface.inCallStackIfNecessary('clearauthorship', () => {
        surface.fastIncorp();
        clearAuthorship(args[0]);
      });
    },
  };

  return {
    aceOperations,
    doDeleteKey,
    // The formatting buttons follow the selection.
    updateButtonStates() {
      if (!rep.selStart || !rep.selEnd) return;
      const caret = rep.selStart[0] === rep.selEnd[0] && rep.selStart[1] === rep.selEnd[1];
      for (const [key, a] of buttons()) {
        if (!a) continue;
        // at a caret: what will be typed there
        const on = caret
          ? surface.typing.valueAt(rep.selStart, key, dam.hasAttributeOnSelectionOrCaretPosition(key) ? 'true' : '') !== ''
          : !!dam.hasAttributeOnSelectionOrCaretPosition(key);
        a.classList.toggle('selected', on);
      }
    },
    // A left click on a link is the link plugin's to open; the surface
    // never follows it.
    handleClick(evt) {
      surface.idleWorkTimer.atMost(200);
      if (evt.button !== 0 || evt.ctrlKey) return;
      let n = evt.target;
      while (n && n !== surface.el.outerPadBody && !(n.localName === 'a' && n.getAttribute?.('href'))) n = n.parentNode;
      if (!n || n === surface.el.outerPadBody) return;
      try {
        callAll('aceClickUrlEvent', { evt });
      } catch {
        // the link plugin's failures do not reach the editor
      }
      evt.preventDefault();
    },
  };
}
