// The cover of note templates in the note column: two tabs (standard and
// own templates) with their cards and a close link. The page hides it at
// set-up and nothing opens it yet; its cards carry the content a new note
// would take.
import { getEditorParts } from '../editor/index.js';
import { byId } from './tree-common.js';

// The standard templates: a title and its lines.
export const STANDARD_TEMPLATES = Object.freeze([
  ['时间管理', [
    '学期计划',
    '',
    '考试安排',
    '期中考试：第8周',
    '期末考试：第18周',
    '',
    '每周安排',
    '周一：',
    '周二：',
    '周三：',
    '周四：',
    '周五：',
    '周六：',
    '周日：',
    '备注：',
  ]],
  ['旅行攻略', [
    '目的地：',
    '出发日期：',
    '返回日期：',
    '',
    '行程安排',
    '第一天：抵达，入住酒店',
    '第二天：',
    '第三天：',
    '第四天：',
    '第五天：返程',
    '',
    '交通与住宿',
    '去程：',
    '返程：',
    '酒店：',
    '',
    '行李清单',
    '证件：身份证、护照',
    '衣物：',
    '洗漱用品：',
    '电子产品：手机、充电器',
    '药品：',
  ]],
  ['日记-XX年01月', [
    '01月01日 晴',
    '今天',
    '',
    '01月02日 多云',
    '今天',
    '',
    '待办事项',
    '1. ',
    '2. ',
    '3. ',
    '',
    '本月小结',
    '',
  ]],
]);

const el = (tag, cls, text) => {
  const e = globalThis.document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
};

export const Template = {
  inited: false,

  init() {
    if (this.inited) return;
    this.inited = true;
    byId('closeTemplates')?.addEventListener('click', (e) => {
      e.preventDefault();
      byId('templateCover')?.classList.add('displayNone');
    });
    const tabs = [['templateStdTab', 'templateStdCards'], ['templateSelfTab', 'templateSelfCards']];
    for (const [tabId, cardsId] of tabs) {
      byId(tabId)?.addEventListener('click', () => {
        for (const [otherTab, otherCards] of tabs) {
          byId(otherTab)?.classList.toggle('selected', otherTab === tabId);
          byId(otherCards)?.classList.toggle('displayNone', otherCards !== cardsId);
        }
      });
    }
    this.createTemplateCard(STANDARD_TEMPLATES.map(([title, lines]) => getEditorParts(title, lines)));
  },

  // One card per note parts object, into the standard or the own holder
  // (emptied first unless adding).
  createTemplateCard(parts, add = true, standard = true) {
    if (!Array.isArray(parts) || parts.length === 0) return;
    const holder = byId(standard ? 'templateStdCards' : 'templateSelfCards');
    if (!holder) return;
    if (!add) holder.replaceChildren();
    for (const p of parts) {
      const card = el('div', 'template-card');
      const content = el('p', 'content', p.text);
      content.setAttribute('attribs', p.attribs ?? '');
      content.setAttribute('pool', JSON.stringify(p.pool ?? {}));
      const ops = el('div', 'operations');
      ops.appendChild(el('button', 'btn dialog-btn', '使用'));
      card.append(el('h3', 'title', p.title), content, ops);
      holder.appendChild(card);
    }
  },
};
