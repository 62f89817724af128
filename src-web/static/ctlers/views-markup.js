// The inner markup of the views' pop-ups and panels: the page skeleton
// holds their empty containers, and the views fill them once, with texts of
// the language tables (these are ours; user text is always set as text).
import { getLangTxt } from '../langs/index.js';

const byId = (id) => globalThis.document?.getElementById(id) ?? null;

export function el(tag, attrs = {}, children = []) {
  const e = globalThis.document.createElement(tag);
  for (const [k, v] of Object.entries(attrs)) {
    if (k === 'text') e.textContent = v;
    else if (k === 'class') e.className = v;
    else e.setAttribute(k, v);
  }
  for (const c of children) e.appendChild(c);
  return e;
}

// A menu entry: an icon and a label.
export const entry = (id, iconCls, key, extra = '') => el('li', { id, class: extra }, [el('i', { class: iconCls }), el('span', { text: getLangTxt(key) })]);
export const divider = (id, extra = '') => el('li', { class: `divider ${extra}`.trim(), ...(id ? { id } : {}) });

function fill(id, build) {
  const box = byId(id);
  if (!box || box.dataset.viewsFilled) return box;
  box.replaceChildren(...build());
  box.dataset.viewsFilled = '1';
  return box;
}

// An entry with a check mark after its label.
const checkEntry = (id, key) => el('li', { id }, [el('span', { text: getLangTxt(key) }), el('i', { class: 'ri-check-line check-icon' })]);

function menus() {
  fill('viewModeCtxMenu', () => [
    el('ul', {}, [
      checkEntry('snippetView', 'snippetView'),
      checkEntry('listView', 'listView'),
      divider(),
      checkEntry('createdAtAsc', 'Date Created - ASC'),
      checkEntry('createdAtDesc', 'Date Created - DESC'),
      divider(),
      checkEntry('updatedAtAsc', 'Date Updated - ASC'),
      checkEntry('updatedAtDesc', 'Date Updated - DESC'),
      divider(),
      checkEntry('titleAsc', 'Title - ASC'),
      checkEntry('titleDesc', 'Title - DESC'),
    ]),
  ]);
  fill('inputCtxMenu', () => [
    el('ul', {}, [entry('cutInput', 'ri-scissors-cut-line', 'Cut'), entry('copyInput', 'ri-file-copy-line', 'Copy'), entry('pasteInput', 'ri-clipboard-line', 'Paste')]),
  ]);
  fill('newNoteCtxMenu', () => [el('ul', {}, [entry('newNoteBlank', 'ri-file-text-line', 'newNoteBlank'), entry('newNoteMarkdown', 'ri-markdown-line', 'newNoteMarkdown', 'local-app')])]);
  fill('notebookCtxMenu', () => [
    el('ul', {}, [
      entry('addSubNotebook', 'ri-add-line', 'Add sub notebook'),
      entry('renameNotebook', 'ri-edit-line', 'Rename'),
      entry('deleteNotebook', 'ri-delete-bin-line', 'Delete'),
      divider(null, 'local-app'),
      entry('importNotes', 'ri-download-2-line', 'Import Notes', 'local-app'),
      entry('exportNotes', 'ri-upload-2-line', 'Export Notes', 'local-app'),
    ]),
  ]);
  fill('taglistCtxMenu', () => [el('ul', {}, [entry('renameTagCtx', 'ri-edit-line', 'Rename'), entry('deleteTagCtx', 'ri-delete-bin-line', 'Delete')])]);
  fill('trashCtxMenu', () => [el('ul', {}, [entry('openTrash', 'ri-delete-bin-6-line', 'openTrash'), entry('clearTrash', 'ri-delete-bin-2-line', 'clearTrash')])]);
  fill('notelistCtxMenu', () => [
    el('ul', {}, [
      entry('deleteNote', 'ri-delete-bin-line', 'trashNote'),
      entry('restoreNote', 'ri-arrow-go-back-line', 'Restore'),
      divider('notelistDivider1'),
      entry('moveNote', 'ri-folder-transfer-line', 'Move'),
      entry('copyNote', 'ri-file-copy-line', 'Copy'),
      entry('copyNoteTo', 'ri-file-copy-2-line', 'Copy to'),
      divider('notelistDivider2'),
      divider('notelistDivider3', 'local-app'),
      entry('exportNote', 'ri-upload-2-line', 'Export', 'local-app'),
    ]),
  ]);
}

function picker(boxId, listId, titleKey, cancelId, cancelKey, confirmId, confirmKey) {
  fill(boxId, () => [
    el('div', { class: 'modal-dialog modal-sm' }, [
      el('div', { class: 'modal-content' }, [
        el('div', { class: 'modal-header' }, [el('span', { text: getLangTxt(titleKey) })]),
        el('div', { class: 'modal-body scrollable-element picker-body' }, [el('ul', { id: listId, class: 'ztree picker-tree' })]),
        el('div', { class: 'modal-footer' }, [
          el('button', { id: cancelId, type: 'button', class: 'btn dialog-btn', text: getLangTxt(cancelKey) }),
          el('button', { id: confirmId, type: 'button', class: 'btn dialog-btn', text: getLangTxt(confirmKey) }),
        ]),
      ]),
    ]),
  ]);
}

const batchBtn = (id, iconCls, tipKey, extra = '') => el('i', { id, class: `${iconCls} batch-btn ${extra}`.trim(), title: getLangTxt(tipKey) });

function batchCover() {
  const box = byId('batchCover');
  if (!box || byId('batchCards')) return;
  box.replaceChildren(
    el('div', { id: 'batchDesc' }, [el('p')]),
    el('div', { id: 'batchBtns' }, [
      batchBtn('unStarBatchBtn', 'ri-star-line', 'unStarBatchHoverTips'),
      batchBtn('starBatchBtn', 'ri-star-fill', 'starBatchHoverTips'),
      batchBtn('unPinBatchBtn', 'ri-pushpin-2-line', 'unPinBatchHoverTips'),
      batchBtn('pinBatchBtn', 'ri-pushpin-2-fill', 'pinBatchHoverTips'),
      batchBtn('shareBatchBtn', 'ri-share-line', 'shareBatchHoverTips', 'local-app disabled-btn'),
      batchBtn('copyToBatchBtn', 'ri-file-copy-2-line', 'copyToBatchHoverTips'),
      batchBtn('copyBatchBtn', 'ri-file-copy-line', 'copyBatchHoverTips'),
      batchBtn('moveBatchBtn', 'ri-folder-transfer-line', 'moveBatchHoverTips'),
      batchBtn('exportBatchBtn', 'ri-upload-2-line', 'exportBatchHoverTips', 'local-app'),
      batchBtn('trashBatchBtn', 'ri-delete-bin-7-line', 'trashBatchHoverTips'),
      batchBtn('unTrashBatchBtn', 'ri-arrow-go-back-line', 'unTrashBatchHoverTips'),
      batchBtn('deleteBatchBtn', 'ri-delete-bin-2-line', 'deleteBatchHoverTips'),
    ]),
    el('div', { id: 'batchTags' }, [
      el('div', { id: 'curTagsBody' }, [
        el('div', { class: 'curTagsEdit' }, [el('ul')]),
        el('input', { id: 'tagBatchInput', type: 'text', autocomplete: 'off', placeholder: getLangTxt('addTag') }),
        el('button', { id: 'tagBatchConfirmBtn', type: 'button', class: 'btn dialog-btn', text: getLangTxt('univPopConfirm') }),
      ]),
      el('div', { id: 'allTagsBody' }, [el('div', { class: 'allTags-title', text: getLangTxt('allTags') }), el('ul', { class: 'allTagsSelected' })]),
    ]),
    el('div', { id: 'batchCards', class: 'scrollable-element' }),
  );
}

function noteTags() {
  const wrap = byId('curNoteTagWrap');
  if (!wrap || byId('tagInput')) return;
  wrap.replaceChildren(
    el('ul', {}, [el('li', { class: 'tagInputWrap' }, [el('input', { id: 'tagInput', type: 'text', autocomplete: 'off', placeholder: getLangTxt('addTag') })])]),
  );
}

export function fillViewMarkup() {
  menus();
  picker('moveNoteBox', 'moveNoteNotebookList', 'moveNoteSpecs', 'moveNoteCancel', 'moveNoteCancel', 'moveNoteConfirm', 'moveNoteConfirm');
  picker('copyNoteToBox', 'copyNoteToNotebookList', 'copyNoteToSpecs', 'copyNoteToCancel', 'copyNoteToCancel', 'copyNoteToConfirm', 'copyNoteToConfirm');
  batchCover();
  noteTags();
}
