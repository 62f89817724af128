// Columns and splitters. The left pane, the note list, the note and the
// chat column sit side by side, positioned absolutely from three stored
// widths; the note column takes what is left. Every accepted size is
// stored in the interface state, so the next start restores it.
import { osType } from '../utils/platform.js';
import { saveState, userState } from './user-binding.js';

const SPLIT = 5 / 3;
const byId = (id) => globalThis.document?.getElementById(id) ?? null;
const px = (v) => `${v}px`;

function paddingX(el) {
  const cs = globalThis.getComputedStyle?.(el);
  if (!cs) return 0;
  return (parseFloat(cs.paddingLeft) || 0) + (parseFloat(cs.paddingRight) || 0);
}

function paddingY(el) {
  const cs = globalThis.getComputedStyle?.(el);
  if (!cs) return 0;
  return (parseFloat(cs.paddingTop) || 0) + (parseFloat(cs.paddingBottom) || 0);
}

// The layout hides columns by their inline display only.
const isHidden = (el) => !el || el.style.display === 'none';

// The note's title keeps clear of the sync sign above its right end: the
// sign's width (which its text in each language and font decides) is kept
// in --sync-sign-width, from which the title's style sheet reserves room.
function keepTitleClearOfSyncSign() {
  const sign = byId('syncstatus');
  const body = byId('noteBody');
  const Observer = globalThis.ResizeObserver;
  if (!sign || !body || typeof Observer !== 'function') return;
  new Observer(() => body.style.setProperty('--sync-sign-width', px(Math.ceil(sign.getBoundingClientRect().width)))).observe(sign);
}

// Sizes as the page measures them; replaced in tests, where nothing is
// laid out.
export const Measure = {
  bodyWidth: () => globalThis.document.body.clientWidth,
  bodyHeight: () => globalThis.document.body.clientHeight,
  // Content widths and heights: borders and padding left out.
  width: (id) => {
    const el = byId(id);
    return el ? Math.max(0, el.clientWidth - paddingX(el)) : 0;
  },
  height: (id) => {
    const el = byId(id);
    return el ? Math.max(0, el.clientHeight - paddingY(el)) : 0;
  },
  hidden: (id) => isHidden(byId(id)),
  outerHeight: (el) => {
    const cs = globalThis.getComputedStyle?.(el);
    const margins = cs ? (parseFloat(cs.marginTop) || 0) + (parseFloat(cs.marginBottom) || 0) : 0;
    return el.offsetHeight + margins;
  },
};

function place(id, box, shown) {
  const el = byId(id);
  if (!el) return;
  const s = el.style;
  if ('left' in box) s.left = px(box.left);
  s.right = 'right' in box ? px(box.right) : 'auto';
  if ('width' in box) {
    s.minWidth = px(box.width);
    s.maxWidth = px(box.width);
  }
  s.display = shown ? '' : 'none';
}

const SPLITTER_IDS = ['leftSplitter', 'middleSplitter', 'rightSplitter', 'subWidthSplitter', 'subHeightSplitter'];

// The bar above the editor: the tool bar while writing, else the info bar.
function barInUse() {
  const wrap = byId('noteEditbarWrap');
  if (!wrap) return null;
  const infobar = !wrap.classList.contains('readwrite');
  const bar = byId(infobar ? 'infobar' : 'editbar');
  return bar ? { wrap, infobar, bar } : null;
}

export const Resize = {
  MinNotebookBodyWidth: 150,
  MinNotelistBodyWidth: 178,
  MinNoteBodyWidth: 400,
  MinChatBodyWidth: 378,
  MinChatListWidth: 76,
  MaxChatListWidth: 190,
  MinChatInputHeight: 114,
  MaxChatInputHeight: 380,
  splitterWidth: 5,

  dragging: false,
  draggingId: '',
  lastBarHeight: null,
  reposTimer: null,
  initDone: null,

  // The editor's own steps after a layout (set by the editor when it loads).
  editorHooks: { checkEditbarFit: null, reposEditorTopByEditbar: null },

  setEditorHooks(hooks) {
    this.editorHooks = { ...this.editorHooks, ...hooks };
  },

  // The widths in force: measured for shown columns (+1 for the 1-pixel
  // border of the two left ones), stored for hidden ones, which measure 0.
  notebookWidthNow() {
    return Measure.hidden('notebookContent') ? userState().notebook_width : Measure.width('notebookContent') + 1;
  },
  notelistWidthNow() {
    return Measure.hidden('notelistContent') ? userState().notelist_width : Measure.width('notelistContent') + 1;
  },
  chatWidthNow() {
    return Measure.hidden('chatContent') ? userState().chat_width : Measure.width('chatContent');
  },

  // The laid-out widths of the shown columns ([left pane, note list, chat],
  // 0 for a hidden one) in a body `body` wide. When they and the note's 400
  // do not fit, the chat column, then the note list, then the left pane give
  // way down to their minimums, then the note column below its 400.
  fitColumns(body, widths) {
    const out = [...widths];
    const mins = [this.MinNotebookBodyWidth, this.MinNotelistBodyWidth, this.MinChatBodyWidth];
    let over = out[0] + out[1] + out[2] + this.MinNoteBodyWidth - body;
    for (const i of [2, 1, 0]) {
      if (over <= 0) break;
      if (out[i] === 0) continue;
      const give = Math.max(0, Math.min(over, out[i] - mins[i]));
      out[i] -= give;
      over -= give;
    }
    return out;
  },

  // Validates, lays out and stores the three column widths. A width under
  // its minimum stores the minimum and leaves the layout as it is.
  set3ColumnWidth(nb, nl, ch) {
    const minimums = [
      [nb, this.MinNotebookBodyWidth, 'notebook_width'],
      [nl, this.MinNotelistBodyWidth, 'notelist_width'],
      [ch, this.MinChatBodyWidth, 'chat_width'],
    ];
    for (const [value, min, key] of minimums) {
      if (!(value >= min)) {
        saveState({ [key]: min });
        return false;
      }
    }
    const state = userState();
    const divide = !!state.divide_mode;
    const chatOn = !!state.chat_show_mode;
    const actualWidth = Measure.bodyWidth();
    const [nbv, nlv, chv] = this.fitColumns(actualWidth, [divide ? nb : 0, divide ? nl : 0, chatOn ? ch : 0]);
    // Past the window's edge only when even the minimums do not fit.
    const body = Math.max(actualWidth, nbv + nlv + chv);

    place('notebookContent', { left: 0, right: body - nbv, width: divide ? nbv : nb }, divide);
    place('leftSplitter', { left: nbv - SPLIT }, divide);
    place('notelistContent', { left: nbv, right: body - nbv - nlv, width: divide ? nlv : nl }, divide);
    place('middleSplitter', { left: nbv + nlv - SPLIT }, divide);
    place('noteContent', { left: nbv + nlv, right: chv }, true);
    place('rightSplitter', { left: body - chv - SPLIT }, chatOn);
    place('chatContent', { left: body - chv, right: 0, width: chatOn ? chv : ch }, chatOn);
    this.renderModeButtons();

    saveState({
      width: actualWidth,
      height: Measure.bodyHeight(),
      notebook_width: nb,
      notelist_width: nl,
      chat_width: ch,
    });
    this.afterLayout();
    return true;
  },

  // Validates, lays out and stores the chat list width and input height;
  // sizes out of bounds change nothing.
  set2ChatSplitters(w, h) {
    if (!(w >= this.MinChatListWidth && w <= this.MaxChatListWidth)) return false;
    if (!(h >= this.MinChatInputHeight && h <= this.MaxChatInputHeight)) return false;
    const list = byId('chatListWrap');
    if (list) {
      list.style.minWidth = px(w);
      list.style.maxWidth = px(w);
    }
    const wSplit = byId('subWidthSplitter');
    if (wSplit) wSplit.style.left = px(w - SPLIT);
    const inputWrap = byId('chatInputWrap');
    if (inputWrap) inputWrap.style.left = px(w);
    const input = byId('chatInput');
    if (input) {
      input.style.minHeight = px(h);
      input.style.maxHeight = px(h);
    }
    const hSplit = byId('subHeightSplitter');
    if (hSplit) hSplit.style.bottom = px(h - (2 * this.splitterWidth) / 3);
    const history = byId('chatHistory');
    if (history) history.style.bottom = px(h);
    saveState({ chat_list_width: w, chat_input_height: h });
    this.afterLayout();
    return true;
  },

  relayout() {
    const s = userState();
    return this.set3ColumnWidth(s.notebook_width, s.notelist_width, s.chat_width);
  },

  afterLayout() {
    const fit = this.editorHooks.checkEditbarFit;
    if (typeof fit === 'function') fit();
    this.reposEditorTopByEditbar();
  },

  // The mode in force has its button faint; the chat button shows what a
  // press would do.
  renderModeButtons() {
    const state = userState();
    byId('divideTwoBtn')?.classList.toggle('disabled-btn', !!state.divide_mode);
    byId('divideOneBtn')?.classList.toggle('disabled-btn', !state.divide_mode);
    const chat = byId('showChatsBtn');
    if (chat) {
      chat.classList.toggle('ri-chat-off-line', !!state.chat_show_mode);
      chat.classList.toggle('ri-chat-4-line', !state.chat_show_mode);
    }
  },

  // Moves the editor below the tool bar in use when the bar's height has
  // changed; the editor's own step runs 100 ms after the last change, under
  // the bar in use by then: a switch between reading and writing in the
  // meantime would otherwise put the editor under a bar no longer shown
  // (at the top, over the tool bar).
  reposEditorTopByEditbar() {
    const now = barInUse();
    if (!now) return;
    const h = Measure.outerHeight(now.bar);
    if (h === this.lastBarHeight) return;
    this.lastBarHeight = h;
    clearTimeout(this.reposTimer);
    this.reposTimer = setTimeout(() => {
      const raf = globalThis.requestAnimationFrame ?? ((fn) => setTimeout(fn, 0));
      raf(() => {
        const use = barInUse();
        if (!use) return;
        const hook = this.editorHooks.reposEditorTopByEditbar;
        if (typeof hook === 'function') {
          hook(use.infobar ? use.bar : undefined);
        } else {
          const main = byId('noteMainBody');
          if (main) main.style.top = px(use.wrap.offsetHeight);
        }
      });
    }, 100);
  },

  // A pointer move while dragging, at most on every other pixel.
  onDragMove(x, y) {
    if (!this.dragging || Math.floor(x) % 2 !== 0) return;
    const bodyW = Measure.bodyWidth();
    switch (this.draggingId) {
      case 'leftSplitter':
        this.set3ColumnWidth(x, this.notelistWidthNow(), this.chatWidthNow());
        break;
      case 'middleSplitter': {
        const nb = this.notebookWidthNow();
        this.set3ColumnWidth(nb, x - nb, this.chatWidthNow());
        break;
      }
      case 'rightSplitter': {
        const nb = this.notebookWidthNow();
        const nl = this.notelistWidthNow();
        const body = Math.max(bodyW, nb + nl + this.MinChatBodyWidth + this.MinNoteBodyWidth);
        this.set3ColumnWidth(nb, nl, body - x);
        break;
      }
      case 'subWidthSplitter':
        this.set2ChatSplitters(this.chatWidthNow() - (bodyW - x), Measure.height('chatInput'));
        break;
      case 'subHeightSplitter':
        this.set2ChatSplitters(Measure.width('chatListWrap') + 1, Measure.bodyHeight() - y);
        break;
      default:
        break;
    }
  },

  startDrag(id) {
    this.dragging = true;
    this.draggingId = id;
  },

  endDrag() {
    this.dragging = false;
    this.draggingId = '';
    for (const id of SPLITTER_IDS) {
      const el = byId(id);
      if (el) el.style.background = '';
    }
  },

  onWindowResize() {
    if (Math.floor(Measure.bodyWidth()) % 2 === 0 || Math.floor(Measure.bodyHeight()) % 2 === 0) this.relayout();
  },

  toggleDivide(on) {
    if (!!userState().divide_mode === on) return;
    saveState({ divide_mode: on });
    this.renderModeButtons();
    this.relayout();
  },

  toggleChat() {
    saveState({ chat_show_mode: !userState().chat_show_mode });
    this.renderModeButtons();
    this.relayout();
  },

  // Wires the handlers once; resolves when the window class is settled.
  init() {
    if (this.initDone) return this.initDone;
    const doc = globalThis.document;
    const body = doc.body;
    for (const el of doc.querySelectorAll('.splitter, .subSplitter')) {
      el.addEventListener('mousedown', (e) => {
        e.preventDefault();
        this.startDrag(el.id);
      });
    }
    body.addEventListener('mousemove', (e) => this.onDragMove(e.clientX, e.clientY));
    body.addEventListener('mouseup', () => this.endDrag());
    globalThis.window?.addEventListener('resize', () => this.onWindowResize());
    byId('divideTwoBtn')?.addEventListener('click', () => this.toggleDivide(true));
    byId('divideOneBtn')?.addEventListener('click', () => this.toggleDivide(false));
    byId('showChatsBtn')?.addEventListener('click', () => this.toggleChat());
    keepTitleClearOfSyncSign();
    // The strip above the left pane is only for window buttons, which this
    // window has natively on Windows and on Linux.
    this.initDone = osType().then((type) => {
      if (type === 'Windows_NT' || type === 'Linux' || doc.fullscreenElement) body.classList.add('fullscreen');
    });
    return this.initDone;
  },
};
