// The assistant panel: the question box with its models and tool buttons,
// the topic list, and the messages of the open topic, with answers drawn
// chunk by chunk as they stream in.
//
// Everything shown comes from the server and is set as text; only an
// answer of a Markdown role becomes markup, and only after cleaning.
// Streamed chunks are drawn by a 100 ms loop, at most one per answer per
// tick, in chunk order: a chunk that has not arrived holds its answer back.
// The panel works only online; its operations are refused otherwise.
import { AigcModel, eidText } from '../models/aigc.js';
import { getLangTxt } from '../langs/index.js';
import { alertSelf, confirmSelf } from '../utils/dialogs.js';
import { log } from '../utils/log.js';
import { renderMarkdown } from '../utils/markdown.js';
import { saveState, userModel, userState } from './user-binding.js';
import { el } from './views-markup.js';

const byId = (id) => globalThis.document?.getElementById(id) ?? null;

// Model names as the server knows them.
export const AI_MODELS = Object.freeze([
  '通义千问(免费版)',
  '通义千问Max',
  '月之暗面(免费版)',
  '混元(免费版)',
  '文心一言(免费版)',
  '文心一言(收费版)',
  '豆包Pro128K',
  '豆包Lite128K',
]);

// The badge of each answering role; these roles answer in Markdown.
export const AI_BADGES = Object.freeze({
  'ernie-speed-128k': ['一言', '免费'],
  'ernie-shoufei': ['一言', '收费'],
  'qwen2-72b-instruct': ['千问', 'lite'],
  'qwen-max': ['千问', 'pro'],
  'moonshot-v1-128k': ['月之', '暗面'],
  'hunyuan-pro': ['混元', 'pro'],
  'doubao-pro-128k': ['豆包', 'pro'],
  'doubao-lite-128k': ['豆包', 'lite'],
});

// Tool buttons and the endings they append, in the order they are cut off.
export const AI_TOOLS = Object.freeze([
  ['outline', '基于以上文字生成大纲。', 'aiOutlineTips', 'ri-list-unordered'],
  ['abstract', '基于以上文字写出摘要。', 'aiAbstractTips', 'ri-file-list-2-line'],
  ['summary', '基于以上文字写出总结。', 'aiSummaryTips', 'ri-article-line'],
  ['tags', '基于以上文字生成标签，待选的标签范围如下：', 'aiTagTips', 'ri-price-tag-3-line'],
  ['completion', '依据上面的文字进行续写。', 'aiCompletionTips', 'ri-quill-pen-line'],
  ['expansion', '依据上面的文字进行扩写。', 'aiExpandTips', 'ri-expand-width-line'],
  ['translation', '将上面文字翻译成:', 'aiTranslateTips', 'ri-translate-2'],
  ['text2img', '依据上面的文字进行图片生成。', null, null],
  ['img2text', '基于链接中的图片，请将...', null, null],
]);

const TITLE = '提示';
const NAME_CHARS = 20;
const TICK_MS = 100;
const COMPOSITION_GRACE_MS = 200;
const DEFAULT_AVATAR = '/img/user-3-line.svg';

// A topic's label: at most 20 characters, then "...".
export function topicLabel(name) {
  const chars = Array.from(String(name ?? ''));
  return chars.length > NAME_CHARS ? `${chars.slice(0, NAME_CHARS).join('')}...` : chars.join('');
}

// The question after a tool button click: every known ending cut off the
// end, then (when the button was not selected) its own ending appended.
export function applyToolEnding(question, tool, wasSelected) {
  let q = String(question ?? '');
  for (const [, ending] of AI_TOOLS) if (q.endsWith(ending)) q = q.slice(0, q.length - ending.length);
  q = q.trim();
  const mine = AI_TOOLS.find(([name]) => name === tool)?.[1];
  if (!wasSelected && mine && q !== '' && !q.endsWith(mine)) q = `${q}\n${mine}`;
  return q;
}

const activeTopicId = () => {
  const t = eidText(userState().ai_topic_id);
  return t === '0' ? '' : t;
};

const joined = (pieces) => (Array.isArray(pieces) ? pieces.join('') : '');

function appendPieces(list, chunks) {
  if (Array.isArray(chunks)) for (const c of chunks) list.push(String(c ?? ''));
  else list.push(String(chunks));
}

const chunksEmpty = (chunks) =>
  chunks === undefined || chunks === null || chunks === '' || (Array.isArray(chunks) && chunks.every((c) => c === '' || c === null || c === undefined));

function button(cls, icon, tipKey) {
  return el('i', { class: `ai-btn ${cls} ${icon}`, title: getLangTxt(tipKey) });
}

export const Aigc = {
  inited: false,
  // Answer id -> pieces shown: answers drawn from a topic, and streamed ones.
  cacheAnswers: {},
  cacheAnswers2: {},
  showMsgTimer: false,
  timer: null,
  asking: false,
  composing: false,
  composeTimer: null,

  // What the panel asks of the editor (filled by the page controller):
  // writable(), selectionText(), replace(text, atCaret).
  editorHooks: {
    writable: () => false,
    selectionText: () => '',
    replace: () => {},
  },

  init() {
    if (this.inited) return;
    this.inited = true;
    this.buildPanel();
    AigcModel.addAfterSetTopicsCallbacks(() => this.renderTopics(), true);
    AigcModel.addAfterSetCurTopicCallbacks((topic) => this.renderCurTopic(topic), true);
    userModel()?.addAfterSetStateCallbacks(() => this.renderModelChoice(), true);
    // Offline (signed out too) the panel has nothing to offer.
    userModel()?.addAfterSetOnlineModeCallbacks?.((online) => online || this.hideCopilotBody());
    byId('aiCopilotBtn')?.addEventListener('click', () => (this.isShown() ? this.hideCopilotBody() : this.showCopilotBody()));
    globalThis.document.addEventListener('dblclick', (e) => this.onDocumentDblclick(e));
    const body = byId('noteMainBody');
    body?.addEventListener('mousemove', (e) => this.moveBrush(e));
    body?.addEventListener('mouseleave', () => this.hideBrush());
    body?.addEventListener('scroll', () => this.hideBrush());
  },

  // ---- markup ----

  buildPanel() {
    const box = byId('aiCopilotBodyModal');
    if (!box) return;
    const models = el(
      'div',
      { id: 'aiModels', class: 'ai-models' },
      AI_MODELS.map((m) =>
        el('label', { class: 'ai-model' }, [el('input', { type: 'checkbox', name: 'aiModel', value: m }), el('span', { text: m })]),
      ),
    );
    const tools = el(
      'div',
      { id: 'aiTools', class: 'ai-tools' },
      AI_TOOLS.filter(([, , key]) => key).map(([name, , key, icon]) =>
        el('span', { class: 'ai-tool', 'data-tool': name, title: getLangTxt(key) }, [el('i', { class: icon }), el('span', { text: getLangTxt(key) })]),
      ),
    );
    box.replaceChildren(
      el('div', { class: 'ai-panel' }, [
        el('div', { class: 'ai-header' }, [
          el('i', { class: 'ri-robot-2-line' }),
          el('span', { text: getLangTxt('AiCopilot') }),
          el('i', { id: 'closeAiCopilot', class: 'ri-close-line ai-close', title: getLangTxt('closeAiCopilot') }),
        ]),
        el('div', { class: 'ai-body' }, [
          el('div', { class: 'ai-side' }, [
            el('input', { id: 'aiTopicSearch', type: 'text', placeholder: getLangTxt('searchAiTopics') }),
            el('ul', { id: 'aiTopicList', class: 'ai-topics scrollable-element' }),
            el('div', { class: 'ai-side-foot' }, [
              el('label', { class: 'ai-new-topic' }, [
                el('input', { id: 'aiAlwaysNewTopic', type: 'checkbox' }),
                el('span', { text: getLangTxt('alwaysNewAiTopic') }),
              ]),
              el('i', { id: 'aiTopicDelete', class: 'ri-delete-bin-line ai-btn', title: getLangTxt('delTopicTips') }),
            ]),
          ]),
          el('div', { class: 'ai-main' }, [
            el('div', { id: 'aiBlankPage', class: 'ai-blank' }, [el('i', { class: 'ri-robot-2-line' }), el('p', { text: getLangTxt('aiQueryPlaceholderTips') })]),
            el('div', { id: 'aiMsgList', class: 'ai-msgs scrollable-element' }),
          ]),
        ]),
        el('div', { class: 'ai-ask' }, [
          models,
          tools,
          el('div', { class: 'ai-query' }, [
            el('textarea', { id: 'aiQuery', rows: '3', placeholder: getLangTxt('aiQueryPlaceholderTips') }),
            el('i', { id: 'aiQuerySend', class: 'ri-send-plane-2-line ai-btn', title: getLangTxt('aiQuerySendTips') }),
          ]),
        ]),
      ]),
    );
    byId('closeAiCopilot').addEventListener('click', () => this.hideCopilotBody());
    byId('aiQuerySend').addEventListener('click', () => this.ask());
    const query = byId('aiQuery');
    query.addEventListener('keydown', (e) => this.onQueryKey(e));
    query.addEventListener('compositionstart', () => {
      clearTimeout(this.composeTimer);
      this.composing = true;
    });
    query.addEventListener('compositionend', () => {
      clearTimeout(this.composeTimer);
      this.composeTimer = setTimeout(() => {
        this.composing = false;
      }, COMPOSITION_GRACE_MS);
    });
    tools.addEventListener('click', (e) => {
      const t = e.target.closest('.ai-tool');
      if (t) this.clickTool(t);
    });
    models.addEventListener('change', () => saveState({ ai_selected_models: this.checkedModels() }));
    byId('aiAlwaysNewTopic').addEventListener('change', (e) => saveState({ ai_always_new_topic: !!e.target.checked }));
    const search = byId('aiTopicSearch');
    // The text as it stands after the key, so the last letter typed counts.
    search.addEventListener('input', () => AigcModel.searchTopic(search.value));
    search.addEventListener('keydown', (e) => {
      if (e.key !== 'Enter') return;
      e.preventDefault();
      e.stopPropagation();
      AigcModel.searchTopic(search.value);
    });
    byId('aiTopicList').addEventListener('click', (e) => {
      const li = e.target.closest('li[data-eid]');
      if (li) this.clickTopic(li.dataset.eid);
    });
    byId('aiTopicDelete').addEventListener('click', () => this.deleteTopics());
    byId('aiMsgList').addEventListener('click', (e) => this.onMessageButton(e));
  },

  // ---- opening and closing ----

  isShown() {
    return !!byId('aiCopilotBodyModal')?.classList.contains('show');
  },

  // Opens the panel (at a page position when given): the editor's
  // selection becomes the question, the open topic is fetched again.
  showCopilotBody(x, y) {
    const box = byId('aiCopilotBodyModal');
    if (!box) return;
    const selected = String(this.editorHooks.selectionText() ?? '').trim();
    if (selected !== '') byId('aiQuery').value = selected;
    box.classList.toggle('note-readonly', !this.editorHooks.writable());
    const placed = Number.isFinite(x) && Number.isFinite(y);
    box.style.left = placed ? `${x}px` : '';
    box.style.top = placed ? `${y}px` : '';
    box.style.right = placed ? 'auto' : '';
    box.classList.add('show');
    byId('aiCopilotBtn')?.classList.add('active');
    this.renderModelChoice();
    this.renderTopics();
    const topic = activeTopicId();
    if (topic !== '') AigcModel.refreshTopic(topic);
    else this.showBlank(true);
    this.startLoop();
  },

  hideCopilotBody() {
    byId('aiCopilotBodyModal')?.classList.remove('show');
    byId('aiCopilotBtn')?.classList.remove('active');
    this.clearCaches();
    this.stopLoop();
    this.hideBrush();
  },

  onDocumentDblclick(e) {
    if (!this.isShown()) return;
    const t = e.target;
    if (!t || typeof t.closest !== 'function' || !t.closest('#noteContent')) return;
    if (t.closest('#aiCopilotBodyModal, #aiCopilotBtn, #alertModal')) return;
    this.hideCopilotBody();
  },

  clearCaches() {
    AigcModel.clearMsgCache();
    this.cacheAnswers = {};
    this.cacheAnswers2 = {};
  },

  startLoop() {
    this.stopLoop();
    this.showMsgTimer = true;
    this.timer = setInterval(() => this.tick(), TICK_MS);
  },

  stopLoop() {
    this.showMsgTimer = false;
    if (this.timer !== null) clearInterval(this.timer);
    this.timer = null;
  },

  moveBrush(e) {
    const brush = byId('aiCopilotCaretBrush');
    if (!brush) return;
    if (!this.isShown() || e.target?.closest?.('#aiCopilotBodyModal')) {
      this.hideBrush();
      return;
    }
    brush.style.left = `${e.clientX + 10}px`;
    brush.style.top = `${e.clientY}px`;
    brush.classList.add('show');
  },

  hideBrush() {
    byId('aiCopilotCaretBrush')?.classList.remove('show');
  },

  showBlank(blank) {
    byId('aiBlankPage')?.classList.toggle('displayNone', !blank);
    byId('aiMsgList')?.classList.toggle('displayNone', blank);
  },

  // ---- asking ----

  checkedModels() {
    return [...globalThis.document.querySelectorAll('#aiModels input[name="aiModel"]:checked')].map((i) => i.value);
  },

  onQueryKey(e) {
    if (e.key !== 'Enter') return;
    const query = e.target;
    if (e.ctrlKey || e.metaKey) {
      e.preventDefault();
      query.value += '\n';
      return;
    }
    if (e.isComposing || this.composing) return;
    e.preventDefault();
    // Judged once this event is handled: a composition may just be ending.
    setTimeout(() => {
      if (!this.composing) this.ask();
    }, 0);
  },

  clickTool(btn) {
    const wasSelected = btn.classList.contains('selected');
    for (const b of globalThis.document.querySelectorAll('#aiTools .ai-tool')) b.classList.remove('selected');
    const query = byId('aiQuery');
    query.value = applyToolEnding(query.value, btn.dataset.tool, wasSelected);
    if (!wasSelected) btn.classList.add('selected');
  },

  // Sends the question to the chosen models, in the open topic or a new
  // one. Nothing is cleared unless it was sent.
  async ask() {
    if (this.asking) return false;
    const query = byId('aiQuery');
    const q = query.value.trim();
    if (q === '') {
      alertSelf('AI问题不能为空', TITLE);
      return false;
    }
    const alwaysNew = !!byId('aiAlwaysNewTopic')?.checked;
    const topic = alwaysNew ? '' : activeTopicId();
    const models = this.checkedModels();
    if (models.length === 0) {
      alertSelf('需要至少选择一个模型', TITLE);
      return false;
    }
    this.asking = true;
    try {
      const qid = await AigcModel.newRemoteAiId();
      if (qid === false) {
        alertSelf('创建AI问题失败', TITLE);
        return false;
      }
      let eid = topic;
      if (topic === '') {
        const newEid = await AigcModel.newRemoteAiId();
        if (newEid === false) {
          alertSelf('创建AI话题失败', TITLE);
          return false;
        }
        eid = eidText(newEid);
        if (!AigcModel.createAiQuestion(qid, '', newEid, q, models)) return false;
        saveState({ ai_topic_id: eid });
        this.clearPanel();
        this.renderTopics();
      } else if (!AigcModel.createAiQuestion(qid, topic, null, q, models)) {
        return false;
      }
      query.value = '';
      for (const b of globalThis.document.querySelectorAll('#aiTools .ai-tool')) b.classList.remove('selected');
      this.showBlank(false);
      this.showPrompt({ qid: eidText(qid), eid, q, role: 'user' });
      this.scrollToEnd();
      return true;
    } finally {
      this.asking = false;
    }
  },

  // A new topic starts empty.
  clearPanel() {
    this.clearCaches();
    AigcModel.setCurTopic(null, false, false);
    byId('aiMsgList')?.replaceChildren();
  },

  // ---- topics ----

  renderTopics() {
    const list = byId('aiTopicList');
    if (!list) return;
    const active = activeTopicId();
    list.replaceChildren(
      ...AigcModel.topics.map((t) => {
        const eid = eidText(t.eid);
        const li = el('li', { 'data-eid': eid, class: eid === active ? 'active' : '', title: String(t.name ?? '') });
        li.textContent = topicLabel(t.name);
        return li;
      }),
    );
  },

  clickTopic(eid) {
    this.clearCaches();
    byId('aiMsgList')?.replaceChildren();
    if (eid === activeTopicId()) {
      saveState({ ai_topic_id: '' });
      AigcModel.setCurTopic(null, false, false);
      this.showBlank(true);
    } else {
      saveState({ ai_topic_id: eid }, [{ curTopic: eid }]);
    }
    this.renderTopics();
  },

  // The open topic, or every listed one when none is open (asked first).
  deleteTopics() {
    const active = activeTopicId();
    if (active !== '') {
      if (AigcModel.deleteTopics([active])) {
        saveState({ ai_topic_id: '' });
        this.clearPanel();
        this.showBlank(true);
      }
      return;
    }
    const all = AigcModel.topics.map((t) => eidText(t.eid));
    if (all.length === 0) return;
    confirmSelf(() => AigcModel.deleteTopics(all), '确定删除全部话题吗？', TITLE);
  },

  // ---- messages ----

  // Draws the open topic: each prompt, then its answers.
  renderCurTopic(topic) {
    const list = byId('aiMsgList');
    if (!list) return;
    list.replaceChildren();
    if (!topic) {
      this.showBlank(true);
      return;
    }
    this.showBlank(false);
    const prompts = Array.isArray(topic.prompts) ? topic.prompts : [];
    const answers = Array.isArray(topic.answers) ? topic.answers : [];
    for (const p of prompts) {
      if (!p || !this.showPrompt(p)) continue;
      for (const a of answers) {
        if (!a || eidText(a.qid) !== eidText(p.qid) || !Array.isArray(a.a) || a.a.length === 0) continue;
        const entry = this.answerEntry(a);
        if (!entry) continue;
        const pieces = a.a.map((x) => String(x ?? ''));
        this.cacheAnswers[eidText(a.aid)] = pieces;
        // The server's copy is whole: chunks still streaming for it are not
        // drawn a second time.
        entry.dataset.fromTopic = '1';
        this.drawAnswer(entry, pieces, a.role);
      }
    }
    this.scrollToEnd();
  },

  // Only items of the open topic are shown.
  ofOpenTopic(item) {
    if (eidText(item.eid) === activeTopicId()) return true;
    log.warn('eid不匹配', eidText(item.eid), activeTopicId());
    return false;
  },

  showPrompt(p) {
    if (!this.ofOpenTopic(p)) return null;
    const avatar = String(userModel()?.authMeta?.avatar ?? '');
    const img = el('img', { class: 'ai-avatar', alt: '', src: avatar.startsWith('data:image/') ? avatar : DEFAULT_AVATAR });
    const q = el('div', { class: 'ai-q' });
    q.textContent = String(p.q ?? '');
    const edit = el('span', { class: 'ai-btn ai-edit', text: getLangTxt('Edit') });
    const entry = el('div', { class: 'ai-prompt', 'data-qid': eidText(p.qid), 'data-eid': eidText(p.eid) }, [
      img,
      q,
      el('div', { class: 'ai-btns' }, [
        edit,
        button('ai-copy', 'ri-file-copy-line', 'aiPromptCopyBtnTip'),
        button('ai-replace', 'ri-exchange-line', 'aiPromptReplaceBtnTip'),
        button('ai-insert', 'ri-insert-row-bottom', 'aiPromptInsertBtnTip'),
      ]),
    ]);
    byId('aiMsgList')?.appendChild(entry);
    return entry;
  },

  // The entry of an answer, made below its question when missing.
  answerEntry(a) {
    const aid = eidText(a.aid);
    const list = byId('aiMsgList');
    if (!list || aid === '') return null;
    const found = [...list.querySelectorAll('.ai-answer')].find((n) => n.dataset.aid === aid);
    if (found) return found;
    if (!this.ofOpenTopic(a)) return null;
    const role = String(a.role ?? '');
    const badge = AI_BADGES[role];
    const entry = el('div', { class: 'ai-answer', 'data-aid': aid, 'data-eid': eidText(a.eid), 'data-qid': eidText(a.qid), 'data-role': role }, [
      badge ? el('span', { class: 'ai-badge' }, [el('span', { text: badge[0] }), el('span', { text: badge[1] })]) : el('span', { class: 'ai-badge none' }),
      el('div', { class: `ai-a-body${badge ? ' markdown' : ''}` }, badge ? [] : [el('pre', { class: 'ai-a-plain' })]),
      el('div', { class: 'ai-btns' }, [
        button('ai-regen', 'ri-restart-line', 're-generate'),
        button('ai-copy', 'ri-file-copy-line', 'aiAnswerCopyBtnTip'),
        button('ai-replace', 'ri-exchange-line', 'aiAnswerReplaceBtnTip'),
        button('ai-insert', 'ri-insert-row-bottom', 'aiAnswerInsertBtnTip'),
      ]),
    ]);
    entry.dataset.seq = '0';
    // After the question and the answers already below it.
    const qid = eidText(a.qid);
    let anchor = [...list.querySelectorAll('.ai-prompt')].find((n) => n.dataset.qid === qid) ?? null;
    while (anchor && anchor.nextElementSibling?.classList.contains('ai-answer')) anchor = anchor.nextElementSibling;
    if (anchor) anchor.after(entry);
    else list.appendChild(entry);
    return entry;
  },

  // Redraws an answer's body from its pieces (a Markdown role as cleaned
  // markup; another as plain text, only the new part appended).
  drawAnswer(entry, pieces, role, added) {
    const body = entry.querySelector('.ai-a-body');
    if (AI_BADGES[String(role ?? '')]) {
      body.innerHTML = renderMarkdown(joined(pieces));
      return;
    }
    const pre = body.querySelector('.ai-a-plain');
    if (added === undefined) pre.textContent = joined(pieces);
    else pre.textContent += added;
  },

  // One step of the render loop: the next chunk of each streamed answer.
  tick() {
    for (const [aid, chunks] of AigcModel.aid2cache) {
      if (chunks.size === 0) continue;
      const any = chunks.values().next().value;
      if (eidText(any.eid) !== activeTopicId()) continue;
      const entry = this.answerEntry({ aid, eid: any.eid, qid: any.qid, role: any.role });
      if (!entry) continue;
      if (entry.dataset.fromTopic === '1') {
        AigcModel.aid2cache.delete(aid);
        continue;
      }
      const seq = Number(entry.dataset.seq) || 0;
      const msg = AigcModel.takeChunk(aid, seq);
      if (!msg) continue;
      entry.dataset.seq = String(seq + 1);
      if (chunksEmpty(msg.chunks)) continue;
      const pieces = (this.cacheAnswers2[aid] ??= []);
      const before = pieces.length;
      appendPieces(pieces, msg.chunks);
      this.drawAnswer(entry, pieces, any.role, pieces.slice(before).join(''));
      this.scrollToEnd();
    }
  },

  scrollToEnd() {
    const list = byId('aiMsgList');
    if (list) list.scrollTop = list.scrollHeight;
  },

  // The server's final copy of an answer, as plain text.
  replaceAiAnswer(answer) {
    if (!answer || typeof answer !== 'object') return;
    const aid = eidText(answer.aid);
    const entry = [...globalThis.document.querySelectorAll('#aiMsgList .ai-answer')].find((n) => n.dataset.aid === aid);
    if (!entry) return;
    const body = entry.querySelector('.ai-a-body');
    body.textContent = joined(answer.a);
  },

  // The text of an entry: a question as shown, an answer as its pieces.
  entryText(entry) {
    if (entry.classList.contains('ai-prompt')) return entry.querySelector('.ai-q').textContent;
    const aid = entry.dataset.aid;
    return joined(this.cacheAnswers2[aid] ?? this.cacheAnswers[aid]) || entry.querySelector('.ai-a-body').textContent;
  },

  onMessageButton(e) {
    const btn = e.target.closest('.ai-btn');
    const entry = btn?.closest('.ai-prompt, .ai-answer');
    if (!btn || !entry) return;
    const text = this.entryText(entry);
    if (btn.classList.contains('ai-edit')) {
      const q = entry.querySelector('.ai-q');
      const editing = q.getAttribute('contenteditable') === 'true';
      q.setAttribute('contenteditable', editing ? 'false' : 'true');
      btn.textContent = getLangTxt(editing ? 'Edit' : 'OK');
      if (!editing) q.focus();
    } else if (btn.classList.contains('ai-copy')) {
      this.copy(text);
    } else if (btn.classList.contains('ai-replace') || btn.classList.contains('ai-insert')) {
      if (!this.editorHooks.writable()) return;
      this.editorHooks.replace(text, btn.classList.contains('ai-insert'));
    } else if (btn.classList.contains('ai-regen')) {
      const { eid, qid, aid, role } = entry.dataset;
      log.info('answer', { eid, qid, aid, role, text });
    }
  },

  copy(text) {
    const clip = globalThis.navigator?.clipboard;
    if (!clip || typeof clip.writeText !== 'function') {
      log.error('the clipboard is not available; nothing copied');
      return;
    }
    clip.writeText(text).catch((e) => log.error('copying failed:', e));
  },

  // ---- model choice ----

  renderModelChoice() {
    if (!userModel()?.onlineMode) return;
    const state = userState();
    const chosen = new Set(Array.isArray(state.ai_selected_models) ? state.ai_selected_models : []);
    for (const box of globalThis.document.querySelectorAll('#aiModels input[name="aiModel"]')) {
      box.disabled = false;
      box.checked = chosen.has(box.value);
    }
    const always = byId('aiAlwaysNewTopic');
    if (always) always.checked = !!state.ai_always_new_topic;
  },
};
