// End-to-end test of formatting in the real window, typed and clicked for
// real: every shortcut of the editor, Enter and Backspace in list items,
// indentation through all levels, renumbering; every formatting plugin
// applied from the tool bar and shown in its state; clear format, the
// format painter, special characters and formulas (pictures from the
// stand-in server); then, after a restart, every format as it was stored.
// Screenshots go to $E2E_ARTIFACTS/format-*.png.
import { startServer } from '../server/testlib/harness.mjs';
import { check, clearSettings, clickElement, equal, openSignedIn, removeStaleDatabase, screenshot, sleep, suite, waitFor, writeSettings } from './lib.mjs';
import { caretAtEnd, chord, clickAt, clickOn, newNote, openNote, storedLines, storedNote, toolbarItem, type, writeMode, contentLines } from './editing.mjs';

let server = null;

const { test, run } = suite({
  timeoutMs: 420000,
  async setup() {
    server = await startServer();
    process.on('exit', () => server?.child.kill());
    writeSettings({ formulaImageBase: `${server.api}/latex` });
  },
});

// ---- what the window shows --------------------------------------------------

// The last line element's classes and markup, without ids and author classes.
const lastLineHtml = (s) => s.exec(`const l = document.querySelector('#innerPadBody').lastElementChild;
  return l.innerHTML.replace(/ ?author-[a-z0-9]+/g, '').replace(/ class=""/g, '');`);

const activeIsIn = (s, css) => s.exec('return !!document.activeElement?.closest(arguments[0])', css);
const buttonOn = (s, css) => s.exec('return !!document.querySelector(arguments[0])?.classList.contains("selected")', css);
const text = (s, css) => s.exec('return document.querySelector(arguments[0])?.textContent.trim() ?? null', css);
const styleOf = (s, css, prop) => s.exec('const el = document.querySelector(arguments[0]); return el ? getComputedStyle(el)[arguments[1]] : null', css, prop);

// The caret into the editor, at the end of the note.
async function backToEditor(s) {
  await caretAtEnd(s);
  await waitFor('the editor focused', () => activeIsIn(s, '#innerPadBody'));
}

// Empties the note by keys: everything selected and removed, a list or
// indentation on the line left ended.
async function emptyNote(s, nid) {
  await backToEditor(s);
  await chord(s, 'Control', 'a');
  await type(s, 'Backspace', 'Backspace');
  await storedLines(s, nid, (lines) => lines.length === 1 && lines[0] === '', 'the note emptied');
}

// One step of a case: a text typed, [keys] as a chord, or a function.
async function perform(s, steps) {
  for (const step of steps) {
    if (typeof step === 'function') await step(s);
    else if (Array.isArray(step)) await chord(s, ...step);
    else await type(s, step);
  }
}

// ---- shortcuts, lists and indentation -----------------------------------

const SHIFT_HOME = ['Shift', 'Home'];

// Each case starts on an empty note: `given` typed (a list of lines), then
// `keys`; the note is then stored as `want`, and `shows` holds in the window.
const SHORTCUT_CASES = [
  { name: 'Ctrl+B', given: ['bold me'], keys: [SHIFT_HOME, ['Control', 'b']], want: ['bold me{bold}'], shows: (s) => buttonOn(s, '#editbar [data-key="bold"] a') },
  { name: 'Ctrl+I', given: ['lean'], keys: [SHIFT_HOME, ['Control', 'i']], want: ['lean{italic}'], shows: (s) => buttonOn(s, '#editbar [data-key="italic"] a') },
  { name: 'Ctrl+U', given: ['under'], keys: [SHIFT_HOME, ['Control', 'u']], want: ['under{underline}'], shows: (s) => buttonOn(s, '#editbar [data-key="underline"] a') },
  { name: 'Ctrl+5', given: ['struck'], keys: [SHIFT_HOME, ['Control', '5']], want: ['struck{strikethrough}'], shows: (s) => buttonOn(s, '#editbar [data-key="strikethrough"] a') },
  { name: 'Ctrl+B twice takes bold off again', given: ['twice'], keys: [SHIFT_HOME, ['Control', 'b'], ['Control', 'b']], want: ['twice'], shows: async (s) => !(await buttonOn(s, '#editbar [data-key="bold"] a')) },
  { name: 'Ctrl+Z undoes the typing, Ctrl+Y redoes it', given: ['keep'], keys: ['Enter', 'undone', ['Control', 'z'], ['Control', 'y'], ['Control', 'z']], want: ['keep', ''] },
  { name: 'Ctrl+Shift+Z redoes', given: ['keep'], keys: ['Enter', 'again', ['Control', 'z'], ['Control', 'Shift', 'z']], want: ['keep', 'again'] },
  { name: 'Backspace deletes one character', given: ['abcd'], keys: ['Backspace'], want: ['abc'] },
  { name: 'Ctrl+H deletes back over the word, as Backspace with Ctrl', given: ['ab cd'], keys: [['Control', 'h']], want: ['ab '] },
  { name: 'Backspace after six leading spaces goes back to column 4', given: ['      '], keys: ['Backspace', 'x'], want: ['    x'] },
  { name: 'Enter splits the line', given: ['ab'], keys: ['Left', 'Enter'], want: ['a', 'b'] },
  { name: 'Enter carries the indentation after an opening bracket', given: ['  if (x) {'], keys: ['Enter', 'y'], want: ['  if (x) {', '      y'] },
  { name: 'Escape changes nothing and moves to the tool bar', given: ['esc'], keys: ['Escape'], want: ['esc'], shows: (s) => activeIsIn(s, '#editbar') },
  { name: 'Ctrl+S saves nothing and types nothing', given: ['save'], keys: [['Control', 's']], want: ['save'] },
  { name: 'Alt+C types nothing', given: ['alt'], keys: [['Alt', 'c']], want: ['alt'] },
  { name: 'Ctrl+Shift+2 types nothing', given: ['two'], keys: [['Control', 'Shift', '2']], want: ['two'] },
  { name: 'Alt+F9 goes to the tool bar', given: ['f9'], keys: [['Alt', 'F9']], want: ['f9'], shows: (s) => activeIsIn(s, '#editbar') },
  { name: 'Tab indents, Shift+Tab takes it back', given: ['tab'], keys: ['Tab'], want: ['*{list=indent1}tab'] },
  { name: 'Shift+Tab on a first level ends the indentation', given: ['tab'], keys: ['Tab', ['Shift', 'Tab']], want: ['tab'] },
  { name: 'Ctrl+Shift+L makes a bulleted list of the selected lines', given: ['one', 'two'], keys: [['Shift', 'Up'], ['Control', 'Shift', 'l']], want: ['*{list=bullet1,start=1}one', '*{list=bullet1,start=2}two'] },
  { name: 'Ctrl+Shift+N numbers the lines', given: ['one', 'two'], keys: [['Shift', 'Up'], ['Control', 'Shift', 'n']], want: ['*{list=number1,start=1}one', '*{list=number1,start=2}two'] },
  { name: 'Ctrl+Shift+1 numbers the line', given: ['one'], keys: [['Control', 'Shift', '1']], want: ['*{list=number1,start=1}one'] },
  { name: 'Ctrl+Shift+L on a bulleted line ends the list', given: ['one'], keys: [['Control', 'Shift', 'l'], ['Control', 'Shift', 'l']], want: ['one'] },
];

// Cases that read the authorship too.
const AUTHOR_CASES = [
  { name: 'Ctrl+Shift+C clears the authorship of the selection', given: ['mine'], keys: [['Shift', 'Left'], ['Shift', 'Left'], ['Control', 'Shift', 'c']], want: (lines) => /^mi\{author=[^}]+\}ne$/.test(lines[0]) },
];

const NUMBERED = (texts) => [['Control', 'Shift', 'n'], texts[0], ...texts.slice(1).flatMap((t) => ['Enter', t])];

const LIST_CASES = [
  { name: 'Enter at the end of an item continues the list', keys: [...NUMBERED(['one']), 'Enter', 'two'], want: ['*{list=number1,start=1}one', '*{list=number1,start=2}two'] },
  { name: 'Enter in the middle of an item splits it', keys: [...NUMBERED(['onetwo']), 'Left', 'Left', 'Left', 'Enter'], want: ['*{list=number1,start=1}one', '*{list=number1,start=2}two'] },
  { name: 'Enter at the start of an item leaves an empty item above', keys: [...NUMBERED(['one']), 'Home', 'Enter'], want: ['*{list=number1,start=1}', '*{list=number1,start=2}one'] },
  { name: 'Enter in an empty item of level 2 goes to level 1', keys: [...NUMBERED(['one']), 'Enter', 'Tab', 'Enter'], want: ['*{list=number1,start=1}one', '*{list=number1,start=2}'] },
  { name: 'Enter in an empty item of level 1 ends the list', keys: [...NUMBERED(['one']), 'Enter', 'Enter', 'after'], want: ['*{list=number1,start=1}one', 'after'] },
  { name: 'Backspace at the start of an item ends the item', keys: [...NUMBERED(['one', 'two']), 'Home', 'Backspace'], want: ['*{list=number1,start=1}one', 'two'] },
  { name: 'Backspace in the middle and at the end of an item deletes a character', keys: [...NUMBERED(['onex']), 'Backspace', 'Left', 'Backspace'], want: ['*{list=number1,start=1}oe'] },
  { name: 'Backspace in an empty item ends the item', keys: [...NUMBERED(['one']), 'Enter', 'Backspace'], want: ['*{list=number1,start=1}one', ''] },
  { name: 'deleting an item renumbers the ones after it', keys: [...NUMBERED(['one', 'two', 'three']), 'Up', 'End', SHIFT_HOME, 'Backspace', 'Backspace', 'Backspace'], want: ['*{list=number1,start=1}one', '*{list=number1,start=2}three'] },
  { name: 'Tab on a bulleted item keeps its type', keys: [['Control', 'Shift', 'l'], 'dot', 'Tab'], want: ['*{list=bullet2,start=1}dot'] },
];

let nidKeys;

test('shortcuts, list items, indentation through every level, renumbering', async () => {
  removeStaleDatabase();
  const s = await openSignedIn();
  nidKeys = await newNote(s);
  await writeMode(s);
  for (const c of [...SHORTCUT_CASES, ...AUTHOR_CASES, ...LIST_CASES]) {
    await emptyNote(s, nidKeys);
    await perform(s, (c.given ?? []).flatMap((line, i) => (i > 0 ? ['Enter', line] : [line])));
    await perform(s, c.keys);
    await storedLines(s, nidKeys, c.want, c.name, { all: AUTHOR_CASES.includes(c) });
    if (c.shows) check(await c.shows(s), `${c.name}: not shown`);
  }

  // Tab through the levels 1 to 16 and on (it stays at 16), Shift+Tab back
  await emptyNote(s, nidKeys);
  await type(s, 'deep');
  const level = () => s.exec('return /list-indent(\\d+)/.exec(document.querySelector("#innerPadBody > .ace-line ul")?.className ?? "")?.[1] ?? "0"');
  for (let n = 1; n <= 17; n++) {
    await type(s, 'Tab');
    await waitFor(`level ${Math.min(n, 16)}`, async () => (await level()) === String(Math.min(n, 16)));
  }
  await storedLines(s, nidKeys, ['*{list=indent16}deep'], 'level 16 stored');
  await screenshot(s, 'format-01-level16');
  for (let n = 15; n >= 0; n--) {
    await chord(s, 'Shift', 'Tab');
    await waitFor(`level ${n}`, async () => (await level()) === String(n));
  }
  await storedLines(s, nidKeys, ['deep'], 'back to no indentation');

  // Ctrl+Home scrolls to the top; Page Down and Page Up move the caret by
  // what is in view
  await emptyNote(s, nidKeys);
  await type(s, 'top');
  for (let i = 1; i <= 60; i++) await type(s, 'Enter', `line ${i}`);
  await storedLines(s, nidKeys, (lines) => lines.length === 61, 'sixty lines');
  const scrollTop = () => s.exec('return document.getElementById("noteMainBody").scrollTop');
  await waitFor('scrolled down', async () => (await scrollTop()) > 200);
  await chord(s, 'Control', 'Home');
  await waitFor('scrolled to the top', async () => (await scrollTop()) === 0);
  const caretLine = () => s.exec(`const sel = getSelection(); const n = sel.focusNode;
    const line = (n.nodeType === 1 ? n : n.parentElement).closest('#innerPadBody > .ace-line');
    return [...line.parentElement.children].indexOf(line);`);
  await waitFor('the caret on the first line', async () => (await caretLine()) === 0);
  await type(s, 'PageDown');
  const down = await waitFor('the caret a page down', async () => {
    const l = await caretLine();
    return l > 5 ? l : 0;
  });
  const lineTop = await s.exec(`const body = document.getElementById('noteMainBody');
    const line = document.querySelectorAll('#innerPadBody > .ace-line')[arguments[0]];
    return line.getBoundingClientRect().top - body.getBoundingClientRect().top;`, down);
  check(Math.abs(lineTop) < 40, `the caret's line is not at the top of the view: ${lineTop}`);
  await type(s, 'PageUp');
  await waitFor('the caret a page up', async () => (await caretLine()) < down);
  await screenshot(s, 'format-02-paged');
  await s.end();
});

// ---- the formatting plugins ---------------------------------------------

let nidFormats;
let formulaSeen;

// Selects the last word typed (Shift+Ctrl+Left).
const selectLastWord = ['Control', 'Shift', 'Left'];

// Opens a menu of the tool bar and picks an entry.
async function pick(s, button, entry) {
  await clickElement(s, button);
  await waitFor(`${entry} shown`, () => s.exec('return !!document.querySelector(arguments[0])?.offsetParent', entry));
  await clickElement(s, entry);
}

const FORMAT_LINES = [];

// Each step types a line and formats it as a user would; `want` is the
// line as stored, `shows` what the window shows then.
const FORMAT_CASES = [
  { name: 'centred', steps: ['centred', (s) => clickElement(s, '#editbar [data-key="alignCenter"]')], want: '*{align=center}centred', shows: async (s) => (await lastLineHtml(s)).startsWith('<center') },
  { name: 'right', steps: ['right side', (s) => clickElement(s, '#editbar [data-key="alignRight"]')], want: '*{align=right}right side', shows: async (s) => (await styleOf(s, '#innerPadBody > .ace-line:last-child right', 'textAlign')) === 'right' },
  { name: 'justified', steps: ['justified', (s) => clickElement(s, '#editbar [data-key="alignJustify"]')], want: '*{align=justify}justified' },
  { name: 'left', steps: ['left', (s) => clickElement(s, '#editbar [data-key="alignLeft"]')], want: '*{align=left}left' },
  { name: 'heading 2', steps: ['Heading two', (s) => pick(s, '#headings', '#headingH2')], want: '*{heading=h2}Heading two', shows: async (s) => (await text(s, '#selectedHeading')) === 'Heading 2' && (await styleOf(s, '#innerPadBody h2', 'fontSize')) === '22px' },
  { name: 'code line', steps: ['let x = 1', (s) => pick(s, '#headings', '#headingCode')], want: '*{heading=code}let x = 1', shows: async (s) => (await text(s, '#selectedHeading')) === 'Code' },
  { name: 'text colour', steps: ['some red', selectLastWord, (s) => pick(s, '#font-color', '#fontColorCtxMenu [data-font-color="ff0000"]')], want: 'some red{font-color=ff0000}', shows: async (s) => (await styleOf(s, '#innerPadBody > .ace-line:last-child [class*="font-color:ff0000"]', 'color')) === 'rgb(255, 0, 0)' && (await styleOf(s, '#fontColorFill', 'backgroundColor')) === 'rgb(255, 0, 0)' },
  { name: 'background colour', steps: ['marked', selectLastWord, (s) => pick(s, '#font-bg-color', '#fontBgColorCtxMenu [data-font-bg-color="ffff00"]')], want: 'marked{font-bg-color=ffff00}', shows: async (s) => (await styleOf(s, '#innerPadBody > .ace-line:last-child [class*="font-bg-color:ffff00"]', 'backgroundColor')) === 'rgb(255, 255, 0)' },
  { name: 'size', steps: ['big', selectLastWord, (s) => pick(s, '#font-size', '#fontSize14')], want: 'big{font-size=24}', shows: async (s) => (await text(s, '#selectedFontSize')) === '24' && (await styleOf(s, '#innerPadBody > .ace-line:last-child [class*="font-size:24"]', 'fontSize')) === '24px' },
  { name: 'family', steps: ['mono', selectLastWord, (s) => pick(s, '#font-family', '#fontFamilycourier-new')], want: 'mono{font-family=courier-new}', shows: async (s) => (await text(s, '#selectedFamily')) === 'Courier New' },
  { name: 'subscript', steps: ['H2', ['Shift', 'Left'], (s) => clickElement(s, '#subscriptInsert')], want: 'H2{sub}', shows: async (s) => (await buttonOn(s, '#subscriptInsert a')) && (await lastLineHtml(s)).includes('<sub>2</sub>') },
  { name: 'superscript', steps: ['x2', ['Shift', 'Left'], (s) => clickElement(s, '#superscriptInsert')], want: 'x2{sup}', shows: async (s) => (await buttonOn(s, '#superscriptInsert a')) && !(await buttonOn(s, '#subscriptInsert a')) },
];

// Double-clicks a word of the last line, as a user picks one.
async function doubleClickWord(s, word) {
  const at = await s.exec(`const line = document.getElementById('innerPadBody').lastElementChild;
    const walker = document.createTreeWalker(line, 4);
    for (let t = walker.nextNode(); t; t = walker.nextNode()) {
      const i = t.data.indexOf(arguments[0]);
      if (i < 0) continue;
      const r = document.createRange();
      r.setStart(t, i);
      r.setEnd(t, i + arguments[0].length);
      const b = r.getBoundingClientRect();
      return [Math.round(b.left + b.width / 2), Math.round(b.top + b.height / 2)];
    }
    return null;`, word);
  check(at, `no word ${word} on the last line`);
  await clickAt(s, at[0], at[1], 2);
  await waitFor(`${word} selected`, async () => (await s.exec('return getSelection().toString().trim()')) === word);
}

async function newLine(s) {
  await backToEditor(s);
  await type(s, 'Enter');
  // a line after a formatted one starts plain
  await s.exec('document.getSelection().collapseToEnd()');
}

test('every formatting plugin, clear format, the painter, special characters and formulas', async () => {
  const s = await openSignedIn();
  nidFormats = await newNote(s);
  await writeMode(s);
  await emptyNote(s, nidFormats);
  await type(s, 'Formats');
  const base = ['Formats'];
  for (const c of FORMAT_CASES) {
    await newLine(s);
    await perform(s, c.steps);
    FORMAT_LINES.push(c.want);
    await storedLines(s, nidFormats, [...base, ...FORMAT_LINES], c.name);
    if (c.shows) await waitFor(`${c.name} shown`, () => c.shows(s), 3000);
  }
  await screenshot(s, 'format-03-plugins');

  // clear format: bold, colour and size go, the heading of its line stays
  await newLine(s);
  await type(s, 'cleared');
  await chord(s, ...selectLastWord);
  await chord(s, 'Control', 'b');
  await pick(s, '#font-color', '#fontColorCtxMenu [data-font-color="0000ff"]');
  await pick(s, '#font-size', '#fontSize10');
  await pick(s, '#headings', '#headingH3');
  await storedLines(s, nidFormats, (l) => l.at(-1) === '*{heading=h3}cleared{bold,font-color=0000ff,font-size=18}', 'formatted to clear');
  await toolbarItem(s, '#clearFormatting');
  FORMAT_LINES.push('*{heading=h3}cleared');
  await storedLines(s, nidFormats, [...base, ...FORMAT_LINES], 'clear format');
  check(!(await buttonOn(s, '#editbar [data-key="bold"] a')), 'bold still shown after clearing');

  // the painter: bold italic green copied from one word onto two others,
  // each chosen by a double click
  await newLine(s);
  await type(s, 'source target other');
  await doubleClickWord(s, 'source');
  await chord(s, 'Control', 'b');
  await chord(s, 'Control', 'i');
  await pick(s, '#font-color', '#fontColorCtxMenu [data-font-color="00ff00"]');
  const copied = 'source{bold,font-color=00ff00,italic}';
  await storedLines(s, nidFormats, (l) => l.at(-1) === `${copied} target other`, 'the source formatted');
  await toolbarItem(s, '#formatPainter');
  await waitFor('the painter on', () => buttonOn(s, '#formatPainter a'), 3000);
  // the bar did not slide to show the pressed button
  await waitFor('the tool bar from its start', () => s.exec('return document.querySelector("#editbar .menu_left").scrollLeft === 0'), 2000);
  await doubleClickWord(s, 'target');
  const painted = 'target{bold,font-color:00ff00,italic}';
  await storedLines(s, nidFormats, (l) => l.at(-1) === `${copied} ${painted} other`, 'one word painted');
  // still on: the next word takes it too; Escape over the note ends it
  await doubleClickWord(s, 'other');
  FORMAT_LINES.push(`${copied} ${painted} other{bold,font-color:00ff00,italic}`);
  await storedLines(s, nidFormats, [...base, ...FORMAT_LINES], 'two words painted');
  check(await s.exec('return document.getElementById("formatPainterCaretBrush").classList.contains("displayBlock")'), 'no brush over the note');
  await screenshot(s, 'format-04-painter');
  await type(s, 'Escape');
  await waitFor('the painter off', async () => !(await buttonOn(s, '#formatPainter a')));
  check(await activeIsIn(s, '#innerPadBody'), 'Escape that ended the painter left the note');

  // a special character from the grid replaces the selection and is selected
  await newLine(s);
  await type(s, 'Euro: ');
  await toolbarItem(s, '#specialCharInsert');
  await waitFor('the character grid', () => s.exec('return document.querySelectorAll("#specialCharsCtxMenu.show .specialChar").length === 4969'));
  await clickElement(s, '#specialChar128');
  await clickElement(s, '#specialCharsConfirm');
  FORMAT_LINES.push('Euro: €');
  await storedLines(s, nidFormats, [...base, ...FORMAT_LINES], 'the special character');
  equal(await s.exec('return getSelection().toString()'), '€', 'the inserted character selected');

  // a formula: written in the dialog, shown as the service's picture,
  // edited by a click on it
  await newLine(s);
  // the style sheet hides the tool bar's formula item: it is pressed from the page
  check(await s.exec('return getComputedStyle(document.getElementById("mathjaxInsert")).display === "none"'), 'the formula item is hidden');
  await s.exec('document.querySelector("#mathjaxInsert a").click();');
  await waitFor('the formula dialog', () => activeIsIn(s, '#mathjaxCtxMenu'));
  await type(s, 'a^2+b^2');
  await waitFor('the preview', () => s.exec('return document.getElementById("mathjaxPreviewImg").src.endsWith("gif.latex?a%5E2%2Bb%5E2")'));
  await clickElement(s, '#mathjaxConfirm');
  await storedLines(s, nidFormats, [...base, ...FORMAT_LINES, '*{mathjax=a^2+b^2}'], 'the formula stored');
  const picture = '#innerPadBody .mathjaxcontainer img';
  await waitFor('the formula shown', () => s.exec('const img = document.querySelector(arguments[0]); return !!img && img.complete && img.naturalWidth > 0', picture));
  await clickOn(s, picture);
  await waitFor('the dialog with the formula', () => s.exec('return document.getElementById("mathjaxSrc").value === "a^2+b^2" && document.getElementById("mathjaxCtxMenu").classList.contains("show")'));
  await type(s, 'End', '+c^2');
  await clickElement(s, '#mathjaxConfirm');
  FORMAT_LINES.push('*{mathjax=a^2+b^2+c^2}');
  await storedLines(s, nidFormats, [...base, ...FORMAT_LINES], 'the formula edited');
  await waitFor('the edited formula shown', () => s.exec('return document.querySelector(arguments[0])?.getAttribute("src").endsWith("a%5E2%2Bb%5E2%2Bc%5E2")', picture));
  // typing after the formula keeps it
  await backToEditor(s);
  await type(s, ' = d');
  FORMAT_LINES[FORMAT_LINES.length - 1] = '*{mathjax=a^2+b^2+c^2} = d';
  await storedLines(s, nidFormats, [...base, ...FORMAT_LINES], 'text after the formula');
  formulaSeen = (await server.ctl('/journal?since=0')).entries.filter((e) => e.path === '/latex/gif.latex').map((e) => e.latex);
  check(formulaSeen.includes('a^2+b^2+c^2'), `pictures asked for: ${JSON.stringify(formulaSeen)}`);
  await screenshot(s, 'format-05-formula');
  await s.end();
});

test('after a restart every format is stored and shown', async () => {
  try {
    const s = await openSignedIn();
    await openNote(s, nidFormats);
    const note = await storedNote(s, nidFormats);
    equal(contentLines(note), ['Formats', ...FORMAT_LINES], 'the formats stored');
    const shown = await s.exec(`const root = document.getElementById('innerPadBody');
      const px = (sel, prop) => { const el = root.querySelector(sel); return el ? getComputedStyle(el)[prop] : null; };
      return {
        aligned: ['center', 'right', 'justify', 'left'].map((t) => !!root.querySelector(':scope > .ace-line > ' + t)),
        h2: px('h2', 'fontSize'), h3: px('h3', 'fontSize'), code: !!root.querySelector('code'),
        red: px('[class*="font-color:ff0000"]', 'color'),
        yellow: px('[class*="font-bg-color:ffff00"]', 'backgroundColor'),
        big: px('[class*="font-size:24"]', 'fontSize'),
        family: px('[class*="font-family:courier-new"]', 'fontFamily'),
        scripts: [root.querySelectorAll('sub').length, root.querySelectorAll('sup').length],
        markers: [...root.querySelectorAll('.ace-line')].filter((l) => l.innerText.includes('*')).length,
        formula: root.querySelector('.mathjaxcontainer img')?.getAttribute('src') ?? null,
      };`);
    equal(shown.aligned, [true, true, true, true], 'alignment elements');
    equal([shown.h2, shown.h3, shown.code], ['22px', '20px', true], 'headings');
    equal([shown.red, shown.yellow, shown.big], ['rgb(255, 0, 0)', 'rgb(255, 255, 0)', '24px'], 'colours and size');
    check(/courier new/i.test(shown.family), `family: ${shown.family}`);
    equal(shown.scripts, [1, 1], 'sub and sup');
    equal(shown.markers, 0, 'no line shows its marker');
    check(shown.formula?.endsWith('/gif.latex?a%5E2%2Bb%5E2%2Bc%5E2'), `formula: ${shown.formula}`);
    await screenshot(s, 'format-06-restarted');
    await openNote(s, nidKeys);
    await s.end();
  } finally {
    clearSettings();
    await server?.stop();
    server = null;
  }
});

run();
