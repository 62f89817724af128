// The batch cover's tag editor: the wanted tags of the selected notes as
// chips with their counts, an input that finds tags, and all tags (or those
// found) to pick from.
import { ACK_ITEMS, newCliOp } from '../cliengine/ops.js';
import { NoteModel } from '../models/note.js';
import { TagModel } from '../models/tag.js';
import { UserModel } from '../models/user.js';
import { log } from '../utils/log.js';
import { peer } from './hub.js';
import { chipEl, chipId, chipText, isEnter, TagChipInput } from './tag-chips.js';
import { cachedTagByText, MAIN, send } from './tag-ops.js';
import { allNodes, byId, shownText } from './tree-common.js';
import { batchTagChange } from './view-rules.js';

// One confirmation of the batch editor waiting for its new tags: its own
// count, so nothing else on the page can change or fire it, and "tn" is sent
// once.
class PendingBatchTags {
  constructor(keys, action) {
    this.keys = new Set(keys);
    this.action = action;
    this.done = false;
  }

  // An acknowledged creation; true when it was one of ours.
  arrived(key) {
    if (this.done || !this.keys.delete(key)) return false;
    if (this.keys.size === 0) {
      this.done = true;
      this.action();
    }
    return true;
  }
}

const chipInput = new TagChipInput({
  input: 'tagBatchInput',
  list: () => globalThis.document.querySelector('#curTagsBody .curTagsEdit ul'),
  suffix: 'curTag',
  selected: 'curBatchSelected',
  name: 'batch tags',
});

export const batchTagsView = {
  bindBatchTags() {
    chipInput.bind({
      owner: this,
      flag: 'isBatchInputComposing',
      complete: () => this.completeBatchInput(),
      onKey: (e) => this.onBatchInputKey(e),
      onClick: () => {
        chipInput.input().value = '';
        this.initBatchAllTags();
      },
    });
    this.batchAllList()?.addEventListener('click', (e) => {
      const entry = e.target.closest('li[id$="_allTag"]');
      if (!entry) return;
      chipInput.clearSelection(this.batchAllList());
      entry.classList.add('curBatchSelected');
      if (UserModel.state?.nav_type !== 'trash') {
        this.selectOrAddBatchChip(chipId(entry), entry.querySelector('span')?.textContent ?? '');
        byId('tagBatchInput')?.focus();
      }
    });
  },

  batchCurList() {
    return chipInput.list();
  },
  batchAllList() {
    return globalThis.document.querySelector('#allTagsBody .allTagsSelected');
  },
  batchChips() {
    return chipInput.chips();
  },

  initBatchCurTags(map) {
    const ul = this.batchCurList();
    if (!ul) return;
    ul.replaceChildren();
    for (const [id, n] of map instanceof Map ? map : Object.entries(map ?? {})) {
      const tag = TagModel.cacheId2Obj[String(id)];
      if (tag) this.addBatchCurTags(String(id), n, shownText(tag.tag));
    }
  },

  addBatchCurTags(id, count, text) {
    const ul = this.batchCurList();
    if (!ul || !id || !text || !(count > 0)) return;
    const chip = chipEl(id, 'curTag', `${text} (${count})`);
    if (chip) ul.appendChild(chip);
  },

  // The tree's nodes already carry the text as it shows.
  initBatchAllTags() {
    this.fillBatchAllTags(allNodes(this.tree).map((n) => ({ id: n._id, text: n.tag })));
  },

  // entries: {id, text} with the text as it shows.
  fillBatchAllTags(entries) {
    const box = this.batchAllList();
    if (!box) return;
    const keep = new Map([...box.children].map((el) => [el.id, el]));
    const next = [];
    for (const { id, text = '' } of entries) {
      const el = keep.get(`${id}_allTag`) ?? chipEl(id, 'allTag', text);
      if (!el) continue;
      el.querySelector('span').textContent = text;
      next.push(el);
    }
    box.replaceChildren(...next);
  },

  renameBatchChips(id) {
    const tag = TagModel.cacheId2Obj[id];
    const chip = byId(`${id}_curTag`);
    if (tag && chip) {
      const t = chip.querySelector('span').textContent;
      const i = t.lastIndexOf('(');
      chip.querySelector('span').textContent = `${shownText(tag.tag)} ${i >= 0 ? t.slice(i) : ''}`.trim();
    }
    for (const el of this.batchAllList()?.children ?? []) {
      const cached = TagModel.cacheId2Obj[chipId(el)];
      if (cached) el.querySelector('span').textContent = shownText(cached.tag);
    }
  },

  clearBatchCurAndAllTags() {
    this.batchCurList()?.replaceChildren();
    this.batchAllList()?.replaceChildren();
  },

  selectedCount() {
    return peer('batch').curSelected ? peer('batch').curSelected.length : 0;
  },

  selectOrAddBatchChip(id, text) {
    const chip = chipInput.chipOf(id);
    chipInput.clearSelection();
    if (chip) chip.classList.add('curBatchSelected');
    else this.addBatchCurTags(String(id), this.selectedCount(), text);
  },

  completeBatchInput() {
    if (this.isBatchInputComposing) return;
    const text = (byId('tagBatchInput')?.value ?? '').trim();
    if (text === '') {
      this.initBatchAllTags();
      return;
    }
    this.isBatchTagSearchKey = true;
    this.search(text);
  },

  onBatchInputKey(e) {
    const input = e.target;
    const all = [...(this.batchAllList()?.children ?? [])];
    const hl = all.find((x) => x.classList.contains('curBatchSelected'));
    if (isEnter(e)) {
      chipInput.onEnter(e, this.isBatchInputComposing, {
        chooseHighlighted: () => {
          hl?.click();
          return !!hl;
        },
        empty: () => this.initBatchAllTags(),
        take: (text) => {
          const byText = chipInput.chips().find((c) => chipText(c) === text);
          const tag = cachedTagByText(text);
          if (byText) chipInput.select(byText);
          else if (tag) this.addBatchCurTags(String(tag._id ?? tag.id), this.selectedCount(), text);
          return !!(byText || tag);
        },
        create: (id, text) => this.addBatchCurTags(String(id), this.selectedCount(), text),
        done: () => {
          input.value = '';
        },
      });
      return;
    }
    switch (e.keyCode) {
      case 37:
      case 39:
        // in the list of all tags, the arrows walk it round
        if (hl) {
          const at = all.indexOf(hl);
          hl.classList.remove('curBatchSelected');
          all[(at + (e.keyCode === 37 ? -1 : 1) + all.length) % all.length].classList.add('curBatchSelected');
          return;
        }
        break;
      case 38:
        if (hl) hl.classList.remove('curBatchSelected');
        if (!chipInput.chips().some((c) => c.classList.contains('curBatchSelected'))) input.focus();
        return;
      case 40:
        chipInput.clearSelection();
        if (!hl && all[0]) all[0].classList.add('curBatchSelected');
        return;
      default:
    }
    chipInput.onKey(e);
  },


  // The chips are the wanted tags of every selected note: what the notes
  // hold and no chip names is removed; chips of tags not created yet are
  // created first, and the links follow the last creation.
  confirmBatchTags() {
    const wanted = this.batchChips().map((c) => ({ id: chipId(c), text: chipText(c) }));
    const nids = peer('batch').selectedIds().filter(Boolean);
    const notes = nids.map((id) => NoteModel.cachedNote(id)).filter(Boolean);
    if (notes.length === 0) {
      log.error('batch tags: no selected notes in the cache');
      return;
    }
    const change = batchTagChange(
      wanted.map((w) => w.id),
      notes,
      (id) => !!TagModel.cacheId2Obj[id],
    );
    const link = () => peer('note').tagNotes(nids, change.addTids, change.delTids);
    if (change.newTids.length === 0) {
      link();
      return;
    }
    const ops = change.newTids.map((id) => {
      const text = wanted.find((w) => w.id === id)?.text ?? '';
      return newCliOp('ct', { tid: id, rank: -1, tag: text, treeId: MAIN, cbKey: 'batchTagCb', needUpdateUi: true });
    });
    this.pendingBatch.push(new PendingBatchTags(ops.map((o) => o.key), link));
    for (const op of ops) send(op, ACK_ITEMS.ct({ tid: op.tid }));
  },

  batchTagCreated(op) {
    for (const p of this.pendingBatch) if (p.arrived(op.key)) break;
    this.pendingBatch = this.pendingBatch.filter((p) => !p.done);
  },
};
