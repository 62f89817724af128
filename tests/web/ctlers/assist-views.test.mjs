// The assistant panel's drawing and the share dialog's difference, in the
// page markup: streamed chunks one per tick in index order, held back by a
// missing one, skipped for another topic; an open topic drawn question by
// question; and the share changes the dialog sends for each arrangement.
import assert from 'node:assert/strict';
import { beforeEach, describe, test } from 'node:test';
import { AigcModel } from '../../../src-web/static/models/aigc.js';
import { Lang } from '../../../src-web/static/langs/index.js';
import { setLogSink } from '../../../src-web/static/utils/log.js';
import { bindUserModel } from '../../../src-web/static/ctlers/user-binding.js';
import { FakeUserModel } from './fake-user.mjs';
import { byId, installDom } from '../utils/dom-env.mjs';

installDom();
setLogSink(() => {});
Lang.init();
const user = new FakeUserModel({ ai_topic_id: '100' });
user.onlineMode = true;
user.authMeta = {};
bindUserModel(user);
const { Aigc } = await import('../../../src-web/static/ctlers/aigc.js');
const { Softlink } = await import('../../../src-web/static/ctlers/softlink.js');
Aigc.init();
Softlink.init();

const bodyOf = (aid) => byId('aiMsgList').querySelector(`.ai-answer[data-aid="${aid}"] .ai-a-body`)?.textContent.trim();
const chunk = (aid, idx, chunks, eid = '100') => AigcModel.appendAid2msgCache({ aid, eid, qid: '1', role: 'qwen-max', chunk_idx: idx, chunks });

describe('assistant panel', () => {
  beforeEach(() => {
    Aigc.clearCaches();
    byId('aiMsgList').replaceChildren();
    user.state.ai_topic_id = '100';
  });

  test('chunks are drawn one per tick in index order; a missing chunk holds its answer back', () => {
    chunk('a1', 2, ' three');
    chunk('a1', 0, 'one');
    const seen = [];
    for (let i = 0; i < 3; i++) {
      Aigc.tick();
      seen.push(bodyOf('a1'));
    }
    assert.deepEqual(seen, ['one', 'one', 'one'], 'chunk 1 has not arrived');
    chunk('a1', 1, ['', ' two']);
    Aigc.tick();
    assert.equal(bodyOf('a1'), 'one two');
    Aigc.tick();
    assert.equal(bodyOf('a1'), 'one two three');
    assert.equal(AigcModel.aid2cache.get('a1').size, 0);
  });

  test('an empty chunk is consumed without a draw; the next comes at the next tick', () => {
    chunk('a2', 0, 'x');
    chunk('a2', 1, '');
    chunk('a2', 2, 'y');
    const seen = [];
    for (let i = 0; i < 3; i++) {
      Aigc.tick();
      seen.push(bodyOf('a2'));
    }
    assert.deepEqual(seen, ['x', 'x', 'xy']);
  });

  test('a chunk of another topic stays cached and is not drawn', () => {
    chunk('a3', 0, 'elsewhere', '200');
    Aigc.tick();
    assert.equal(bodyOf('a3'), undefined);
    assert.equal(AigcModel.aid2cache.get('a3').size, 1);
  });

  test('an open topic shows each question with its non-empty answers; items of another topic are skipped', () => {
    Aigc.renderCurTopic({
      eid: '100',
      prompts: [
        { qid: '1', eid: '100', q: '<i>first</i>', role: 'user' },
        { qid: '2', eid: '999', q: 'stray', role: 'user' },
        { qid: '3', eid: '100', q: 'third', role: 'user' },
      ],
      answers: [
        { aid: 'b3', eid: '100', qid: '3', role: 'unlisted', a: ['<b>raw</b>'] },
        { aid: 'b1', eid: '100', qid: '1', role: 'doubao-pro-128k', a: ['# Title', '\n\nbody'] },
        { aid: 'b0', eid: '100', qid: '1', role: 'qwen-max', a: [] },
      ],
    });
    const order = [...byId('aiMsgList').children].map((n) => n.dataset.aid ?? `q${n.dataset.qid}`);
    assert.deepEqual(order, ['q1', 'b1', 'q3', 'b3']);
    assert.equal(byId('aiMsgList').querySelector('.ai-q').textContent, '<i>first</i>', 'questions are text');
    assert.ok(byId('aiMsgList').querySelector('[data-aid="b1"] h1'), 'a badge role renders Markdown');
    assert.equal(byId('aiMsgList').querySelector('[data-aid="b3"] b'), null, 'a role without badge stays text');
    assert.equal(bodyOf('b3'), '<b>raw</b>');
    chunk('b3', 0, 'late chunk of an answer drawn whole');
    Aigc.tick();
    assert.equal(bodyOf('b3'), '<b>raw</b>', 'not drawn twice');
    Aigc.replaceAiAnswer({ aid: 'b1', a: ['plain ', '**now**'] });
    assert.equal(bodyOf('b1'), 'plain **now**');
  });

  test('a tool button appends its ending; a second click takes it off', () => {
    byId('aiQuery').value = 'Some notes';
    const summary = byId('aiTools').querySelector('[data-tool="summary"]');
    Aigc.clickTool(summary);
    assert.equal(byId('aiQuery').value, 'Some notes\n基于以上文字写出总结。');
    Aigc.clickTool(summary);
    assert.equal(byId('aiQuery').value, 'Some notes');
    assert.equal(summary.classList.contains('selected'), false);
  });
});

describe('share dialog', () => {
  const SHARES = [
    { id: 's1', uid: 'ann', readonly: true },
    { id: 's2', uid: 'bob', readonly: true },
  ];
  const rowOf = (list, uid) => byId(list).querySelector(`li[data-uid="${uid}"]`);
  const tick = (list, uid, box = 'sel') => {
    rowOf(list, uid).querySelector(`input.${box}`).checked = !rowOf(list, uid).querySelector(`input.${box}`).checked;
  };
  const candidate = (uid, id = 'new') => {
    byId('shareCandidates').insertAdjacentHTML('beforeend', '<li></li>');
    const li = byId('shareCandidates').lastElementChild;
    li.dataset.uid = uid;
    li.dataset.slid = id;
    li.dataset.readonly = '1';
    li.innerHTML = '<input type="checkbox" class="sel"><span class="num"></span><span class="uid"></span>';
  };

  const CASES = [
    ['nothing changed', () => {}, { adds: {}, changes: {}, dels: {} }],
    ['read-only unticked', () => tick('shareAssigned', 'ann', 'ro'), { adds: {}, changes: { ann: false }, dels: {} }],
    ['an account moved left', () => {
      tick('shareAssigned', 'bob');
      Softlink.moveLeft();
    }, { adds: {}, changes: {}, dels: { bob: 1 } }],
    ['an assigned account moved right again, and a new one', () => {
      candidate('ann');
      candidate('cid');
      tick('shareCandidates', 'ann');
      tick('shareCandidates', 'cid');
      Softlink.moveRight();
      assert.equal(byId('shareCandidates').children.length, 0, 'both leave the candidates');
      assert.deepEqual([...byId('shareAssigned').querySelectorAll('.num')].map((n) => n.textContent), ['1', '2', '3']);
    }, { adds: { cid: true }, changes: {}, dels: {} }],
  ];

  for (const [name, arrange, want] of CASES) {
    test(name, () => {
      Softlink.loadSoftlinks('42', 'notebook', SHARES);
      arrange();
      assert.deepEqual(Softlink.changes(), want);
    });
  }

  test('closing empties the dialog', () => {
    Softlink.loadSoftlinks('42', 'notebook', SHARES);
    byId('shareUserSearch').value = 'an';
    Softlink.close();
    assert.equal(byId('shareAssigned').children.length, 0);
    assert.equal(byId('shareUserSearch').value, '');
    assert.deepEqual([Softlink.srcid, Softlink.srctype, Softlink.cacheId2Sl], [null, null, {}]);
  });
});
