// The feedback dialog in the page markup: the image tiles' limit, the
// checks before a report leaves, a report kept in the form until the
// server answers it (and told as not sent when the channel refuses or
// never answers), and the history drawn from server text as text only.
import assert from 'node:assert/strict';
import { afterEach, beforeEach, describe, test } from 'node:test';
import { Lang } from '../../../src-web/static/langs/index.js';
import { setChannelSend } from '../../../src-web/static/models/channel.js';
import { UserModel } from '../../../src-web/static/models/user.js';
import { setLogSink } from '../../../src-web/static/utils/log.js';
import { emit } from '../../../src-web/static/ctlers/hub.js';
import { setShell } from '../../../src-web/static/models/bridge.js';
import { mouse } from '../utils/dom-env.mjs';
import { byId, click, installDom } from '../utils/dom-env.mjs';

installDom();
setLogSink(() => {});
Lang.init();
const { Feedback, NOT_SENT } = await import('../../../src-web/static/ctlers/feedback.js');

const FID = '1234567890123456789';
const alertText = () => (byId('alertModal').classList.contains('show') ? byId('alertBody').textContent : null);
const tiles = () => byId('feedbackImages').querySelectorAll('.feedback-image-uploaded').length;
const addShown = () => !byId('feedbackImageUpload').classList.contains('displayNone');
const text = (v) => {
  byId('feedbackText').value = v;
};

let sent;
let accepts;
let ids;
const originalIds = UserModel.newRemoteObjId;

beforeEach(() => {
  installDom();
  Lang.init();
  Feedback.inited = false;
  Feedback.pending = null;
  Feedback.cacheFeedbacks = [];
  Feedback.init();
  sent = [];
  accepts = true;
  ids = [FID];
  UserModel.onlineMode = true;
  UserModel.auth.identity = 'kit@example.org';
  UserModel.newRemoteObjId = async (kind) => (kind === 'feedback' ? (ids.shift() ?? false) : false);
  setChannelSend((op, items) => {
    sent.push({ op, items });
    return accepts;
  });
});
afterEach(() => {
  clearTimeout(Feedback.pending?.timer);
  UserModel.newRemoteObjId = originalIds;
  setChannelSend(null);
});

describe('feedback images', () => {
  test('five tiles hide the add tile, a sixth is refused, removing one brings the add tile back', () => {
    for (let i = 0; i < 5; i++) Feedback.addTile(`http://store/${i}.png`);
    assert.equal(tiles(), 5);
    assert.ok(!addShown());
    Feedback.chooseImage();
    assert.equal(alertText(), '最多上传5张图片');
    click(byId('feedbackImages').querySelector('.feedback-image-remove'));
    assert.equal(tiles(), 4);
    assert.ok(addShown());
  });

  test('an image of exactly 20,000,000 bytes passes the size check, one byte more does not; offline nothing is uploaded', async () => {
    UserModel.onlineMode = false;
    assert.equal(await Feedback.addImage({ name: 'a.png', size: 20000000 }), false);
    assert.equal(alertText(), '本地模式下不允许上传图片');
    byId('alertModal').classList.remove('show');
    assert.equal(await Feedback.addImage({ name: 'a.png', size: 20000001 }), false);
    assert.notEqual(alertText(), '本地模式下不允许上传图片', 'the size alert comes first');
    assert.equal(tiles(), 0);
  });
});

describe('sending a report', () => {
  test('text of blanks only is refused; nothing is asked of the server', async () => {
    text('  \n\t ');
    assert.equal(await Feedback.submit(), false);
    assert.equal(alertText(), '请填写反馈内容');
    assert.deepEqual(sent, []);
    assert.deepEqual(ids, [FID]);
  });

  test('the report carries the id as text, the trimmed text and the tiles in order; Submit shows it is on its way', async () => {
    Feedback.addTile('http://store/a.png');
    Feedback.addTile('http://store/b.png');
    text('  it broke  ');
    const submitting = Feedback.submit();
    // already while the id is asked for, a second press sends nothing
    assert.equal(byId('feedbackSubmit').textContent, 'Sending...');
    assert.ok(byId('feedbackSubmit').classList.contains('disabled-btn'));
    assert.equal(await Feedback.submit(), false);
    assert.equal(await submitting, true);
    assert.equal(sent.length, 1);
    const { op, items } = sent[0];
    assert.deepEqual([op.cmd, op.fid, op.ctx, op.imgs, op.uid, items], ['cf', FID, 'it broke', ['http://store/a.png', 'http://store/b.png'], 'kit@example.org', ['feedbacks']]);
    assert.equal(byId('feedbackText').value, '  it broke  ', 'the form stays while the report is on its way');
    assert.equal(byId('feedbackSubmit').textContent, 'Sending...');
  });

  // Lists in the record's own shape: no report id.
  const record = (ctx, imgs, updatedAt) => ({ ctx, imgs, updated_at: updatedAt, reply: '', reply_at: 0, reply_by: '', uid: 'kit@example.org' });
  const IMGS = ['http://store/a.png', 'http://store/b.png'];
  const earlier = record('it broke', IMGS, 1000);
  test('a report leaves the form when the server answers it, and only then', async () => {
    const cases = [
      // [what, list before sending, answer (list, operation or a function of the sent one), sent?]
      ['the list of its own "cf", holding it', [], (cf) => [[record('it broke', IMGS, 5000)], cf], true],
      ['its own "cf" answered with a list without it', [], (cf) => [[], cf], true],
      ['another list holding it, without the operation', [], () => [[record('it broke', IMGS, 5000), earlier], null], true],
      ['another operation\'s list without it', [], () => [[record('old', [], 1)], { cmd: 'sf', key: 'x' }], false],
      ['a list holding only the same report sent before', [earlier], () => [[earlier], { cmd: 'sf', key: 'x' }], false],
      ['the same text with other images', [], () => [[record('it broke', IMGS.slice(0, 1), 5000)], null], false],
    ];
    for (const [what, before, answer, leaves] of cases) {
      Feedback.settle();
      Feedback.clearForm();
      Feedback.selectTab('new');
      Feedback.cacheFeedbacks = before;
      sent = [];
      ids = [FID];
      for (const u of IMGS) Feedback.addTile(u);
      text('it broke');
      assert.equal(await Feedback.submit(), true, what);
      const [list, op] = answer(sent[0].op);
      Feedback.receiveFeedbacks(list, op);
      assert.equal(tiles() === 0 && byId('feedbackText').value === '', leaves, `${what}: form cleared`);
      assert.equal(!byId('feedbackHistoryCtx').classList.contains('displayNone'), leaves, `${what}: history shown`);
      assert.equal(Feedback.pending === null, leaves, `${what}: no longer waiting`);
      assert.equal(byId('feedbackSubmit').textContent, leaves ? 'Submit' : 'Sending...', what);
      assert.equal(byId('feedbackList').querySelectorAll('li').length, list.length, `${what}: the list drawn`);
    }
  });

  test('a report the channel refuses, or sent while offline, is kept with its images and told as not sent', async () => {
    for (const how of ['refused', 'offline']) {
      accepts = how !== 'refused';
      UserModel.onlineMode = how !== 'offline';
      ids = [FID];
      Feedback.addTile('http://store/a.png');
      text('kept');
      assert.equal(await Feedback.submit(), false, how);
      assert.equal(alertText(), NOT_SENT, how);
      assert.equal(byId('feedbackState').textContent, NOT_SENT);
      assert.equal(byId('feedbackText').value, 'kept');
      assert.ok(tiles() >= 1);
      Feedback.clearForm();
    }
  });

  test('a report the server never acknowledges is told as not sent and stays', async (t) => {
    t.mock.timers.enable({ apis: ['setTimeout'] });
    text('waiting');
    assert.equal(await Feedback.submit(), true);
    t.mock.timers.tick(Feedback.ackWaitMs);
    assert.equal(alertText(), NOT_SENT);
    assert.equal(Feedback.pending, null);
    assert.equal(byId('feedbackText').value, 'waiting');
    assert.equal(byId('feedbackSubmit').textContent, 'Submit', 'Submit takes the report again');
    assert.ok(!byId('feedbackSubmit').classList.contains('disabled-btn'));
  });

  test('without a feedback id nothing is sent', async () => {
    ids = [];
    text('x');
    assert.equal(await Feedback.submit(), false);
    assert.equal(alertText(), '获取远程对象id失败');
    assert.deepEqual(sent, []);
    assert.equal(Feedback.pending, null);
    assert.equal(byId('feedbackSubmit').textContent, 'Submit');
  });
});

describe('history', () => {
  test('the history tab asks for the list online only', () => {
    click(byId('feedbackHistory'));
    UserModel.onlineMode = false;
    click(byId('feedbackHistory'));
    assert.deepEqual(sent.map((s) => [s.op.cmd, Object.keys(s.op).sort(), s.items]), [['sf', ['cmd', 'key', 'uid'], ['feedbacks']]]);
  });

  test('server text is shown as text; a report without a reply shows no reply rows', () => {
    UserModel.onlineMode = false;
    const evil = '<img src=x onerror="window.__hit=1">';
    Feedback.receiveFeedbacks([
      { fid: '2', ctx: `${evil} second report`, imgs: [], updated_at: 2000, reply: `fixed ${evil}`, reply_at: 3000, reply_by: evil },
      { fid: '1', ctx: 'first', imgs: [], updated_at: 1000, reply: '   ', reply_at: 0, reply_by: 'x' },
    ]);
    const items = byId('feedbackList').querySelectorAll('li.feedback-item');
    assert.equal(items.length, 2);
    assert.ok(items[0].classList.contains('feedback-item-active'), 'the first is shown');
    // the summary is plain text: the markup is dropped, not drawn
    assert.ok(items[0].textContent.endsWith(' second report'), items[0].textContent);
    assert.equal(byId('feedbackCurCtx').textContent, `${evil} second report`);
    assert.ok(byId('feedbackCurReplyMeta').textContent.includes(evil));
    assert.equal(byId('feedbackCurReply').textContent, `fixed ${evil}`);
    assert.equal(byId('feedbackModal').querySelectorAll('#feedbackDetail img, #feedbackList img').length, 0);
    click(items[1]);
    assert.ok(items[1].classList.contains('feedback-item-active') && !items[0].classList.contains('feedback-item-active'));
    assert.ok(byId('feedbackCurReply').classList.contains('displayNone'));
    assert.ok(byId('feedbackCurReplyMeta').classList.contains('displayNone'));
    assert.equal(byId('feedbackCurReply').textContent, '');
  });

  test('the user menu event opens the dialog; closing keeps what was typed, cancel clears it', () => {
    emit('openFeedback');
    assert.ok(byId('feedbackModal').classList.contains('show'));
    text('draft');
    Feedback.addTile('http://store/a.png');
    click(byId('closeFeedback'));
    assert.ok(!byId('feedbackModal').classList.contains('show'));
    assert.equal(byId('feedbackText').value, 'draft');
    emit('openFeedback');
    click(byId('feedbackCancel'));
    assert.equal(byId('feedbackText').value, '');
    assert.equal(tiles(), 0);
    assert.ok(!byId('feedbackModal').classList.contains('show'));
  });
});

describe('image menu of the detail pane', () => {
  test('dismissed with a press elsewhere, then opened on another image: saving saves only that one, once', async (t) => {
    const saved = [];
    const fetched = [];
    setShell({ core: async (ns) => (ns === 'dialog' ? '/tmp/out.png' : null), writeBinaryFile: async (path, bytes) => saved.push([path, bytes.length]) });
    t.mock.method(globalThis, 'fetch', async (url) => {
      fetched.push(url);
      return new Response(new Uint8Array(url.endsWith('b.png') ? 3 : 5));
    });
    const pane = byId('feedbackCurImgs');
    for (const u of ['http://store/a.png', 'http://store/b.png']) pane.appendChild(Object.assign(globalThis.document.createElement('img'), { src: u }));
    const [a, b] = pane.querySelectorAll('img');
    const menu = byId('imgCtxMenu');
    mouse(a, 'contextmenu', { clientX: 10, clientY: 10 });
    assert.ok(menu.classList.contains('show'));
    assert.equal(menu.querySelectorAll('li.disabled-btn').length, 0);
    mouse(globalThis.document.body, 'mousedown');
    assert.ok(!menu.classList.contains('show'));
    mouse(b, 'contextmenu', { clientX: 10, clientY: 10 });
    click(byId('saveAsImg'));
    await new Promise((r) => setTimeout(r, 20));
    assert.deepEqual(fetched, ['http://store/b.png']);
    assert.deepEqual(saved, [['/tmp/out.png', 3]]);
    click(byId('saveAsImg'));
    await new Promise((r) => setTimeout(r, 20));
    assert.equal(saved.length, 1, 'a closed menu saves nothing');
    setShell(null);
  });
});
