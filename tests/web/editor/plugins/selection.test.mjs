// The selection tracker that the link dialog and the assistant read: the
// selected text, and the rectangle of the line where the selection ends.
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { installDom } from '../../utils/dom-env.mjs';
import { SkipList } from '../../../../src-web/static/editor/model/skiplist.js';

let tracker;

before(async () => {
  installDom({ html: '<html><body><div id="innerPadBody"><div>alpha</div><div>bravo</div></div></body></html>' });
  tracker = await import('../../../../src-web/static/editor/plugins/ep_common_refine_common/index.js');
});

test('the end line is measured when its rectangle is read, not at each selection change', () => {
  const root = document.getElementById('innerPadBody');
  const measured = [];
  [...root.children].forEach((node, i) => {
    node.getBoundingClientRect = () => {
      measured.push(i);
      return { top: 20 * i, bottom: 20 * i + 20 };
    };
  });
  const lines = new SkipList();
  lines.splice(0, 0, [...root.children].map((node, i) => ({ key: `k${i}`, text: node.textContent, width: 6, lineNode: node })));
  const rep = { lines, selStart: [0, 1], selEnd: [1, 2] };
  // (every key moves the caret: a measure here lays the whole note out)
  for (let i = 0; i < 3; i++) tracker.hooks.aceSelectionChanged('aceSelectionChanged', { rep });
  assert.deepEqual(measured, []);
  assert.equal(tracker.getEditorSelection().rect.top, 20);
  assert.deepEqual(measured, [1]);
  // a line taken out of the text area has no rectangle
  root.children[1].remove();
  assert.equal(tracker.getEditorSelection().rect, undefined);
  tracker.hooks.aceSelectionChanged('aceSelectionChanged', { rep: { lines, selStart: null, selEnd: null } });
  assert.equal(tracker.getEditorSelection().rect, undefined);
});
