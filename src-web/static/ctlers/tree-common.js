// What the notebook tree, the tag list and the notebook pickers share: the
// tree plugin (loaded once, as classic scripts beside the page), the base
// settings, the node decoration and the display copy of the records.
import { log } from '../utils/log.js';
import { unescapeTitle } from '../utils/text.js';
import { viewId } from './view-rules.js';

const PLUGIN_DIR = '/static/ctlers/ztree/';

let loading = null;

function addScript(src) {
  return new Promise((resolve, reject) => {
    const s = globalThis.document.createElement('script');
    s.src = src;
    s.onload = () => resolve();
    s.onerror = () => reject(new Error(`cannot load ${src}`));
    globalThis.document.head.appendChild(s);
  });
}

// The page's jQuery with the tree plugin on it. The plugin is a jQuery
// plugin written for classic scripts, so it is not imported as a module.
export function loadTreePlugin() {
  const w = globalThis.window;
  if (w?.jQuery?.fn?.zTree) return Promise.resolve(w.jQuery);
  if (!loading) {
    loading = (async () => {
      if (!w.jQuery) await addScript(`${PLUGIN_DIR}jquery.min.js`);
      if (!w.jQuery.fn.zTree) await addScript(`${PLUGIN_DIR}jquery.ztree.all.js`);
      return w.jQuery;
    })();
    loading.catch(() => {
      loading = null;
    });
  }
  return loading;
}

// jQuery once the plugin is there (views call this only after init).
export const jq = () => globalThis.window?.jQuery ?? null;

export const byId = (id) => globalThis.document?.getElementById(id) ?? null;

// A node's element inside one tree: ids repeat between a tree and its
// search tree (and the pickers), so never look them up page-wide.
export function nodeEl(treeId, node, suffix = '') {
  return byId(treeId)?.querySelector(`[id="${node.tId}${suffix}"]`) ?? null;
}

// The text a stored title shows: created titles are stored as typed,
// renamed ones with "<" and ">" escaped; both show as typed.
export const shownText = (stored) => unescapeTitle(typeof stored === 'string' ? stored : '');

// Node fields the tree plugin turns into markup (addresses, handlers,
// icon classes): display copies never carry them over from a record.
const PLUGIN_FIELDS = ['url', 'target', 'click', 'icon', 'iconOpen', 'iconClose', 'iconSkin'];

// A display copy of a record for a tree, or null (logged) when its id cannot
// name elements: the plugin builds its markup from node ids.
export function displayCopy(rec, fields) {
  const id = viewId(rec?._id ?? rec?.id);
  if (id === null) {
    log.warn('a record whose id is not a number is not shown:', String(rec?._id ?? rec?.id).slice(0, 80));
    return null;
  }
  const n = { ...rec, ...fields, _id: id };
  for (const k of PLUGIN_FIELDS) delete n[k];
  return n;
}

// Display copies of notebook records (cached tree or search tree): titles as
// they show, node id the id text; the records themselves are not changed. A
// record that cannot be shown leaves its sub-notebooks in its place.
export function displayNodes(roots) {
  const out = [];
  for (const nb of roots ?? []) {
    const kids = Array.isArray(nb?.childs) && nb.childs.length > 0 ? displayNodes(nb.childs) : [];
    const n = nb && typeof nb === 'object' ? displayCopy(nb, { title: shownText(nb.title) }) : null;
    if (!n) {
      out.push(...kids);
      continue;
    }
    if (kids.length > 0) n.childs = kids;
    else delete n.childs;
    out.push(n);
  }
  return out;
}

// The plugin's settings both editable trees start from.
export function baseSetting({ multi = false, nameKey = 'title', drag = true, addDiyDom, callback = {} } = {}) {
  return {
    view: {
      showLine: false,
      showIcon: false,
      selectedMulti: multi,
      dblClickExpand: false,
      nameIsHTML: false,
      showTitle: false,
      addDiyDom,
    },
    data: { key: { name: nameKey, children: 'childs', title: nameKey } },
    edit: {
      enable: true,
      showRemoveBtn: false,
      showRenameBtn: false,
      editNameSelectAll: true,
      drag: { isCopy: false, isMove: drag, prev: drag, inner: drag, next: drag },
    },
    callback,
  };
}

const LEAD_WIDTH = 16;
const DIGIT_WIDTH = 7;

// Indent, the count beside the name and the room the name gets. `lead` is
// the element before the icon (the expand switch, or the tag's check box).
export function placeNodeParts(treeId, node, lead, indent, count) {
  const d = globalThis.document;
  const a = nodeEl(treeId, node, '_a');
  const ico = nodeEl(treeId, node, '_ico');
  const name = nodeEl(treeId, node, '_span');
  if (!a || !name) return;
  if (lead) {
    lead.style.marginLeft = `${indent}px`;
    if (ico) a.insertBefore(lead, ico);
    else a.insertBefore(lead, a.firstChild);
  }
  let num = nodeEl(treeId, node, '_noteNum');
  if (!num) {
    num = d.createElement('p');
    num.className = 'treeNoteNum';
    num.id = `${node.tId}_noteNum`;
    name.after(num);
  }
  num.textContent = String(count ?? 0);
  // A tree drawn while hidden (a closed tag area, the main tree during a
  // search) measures nothing: take the sizes the style sheet gives.
  const leadWidth = lead ? lead.offsetWidth || LEAD_WIDTH : 0;
  const numWidth = num.offsetWidth || DIGIT_WIDTH * num.textContent.length;
  const start = indent + leadWidth;
  name.style.left = `${start}px`;
  name.style.width = `calc(100% - ${start + 15 + 2 + 8 + 2 + numWidth}px)`;
}

// Where a notebook's switch starts: 15 px per level plus 6.
export const notebookIndent = (level) => 15 * (Number(level) || 0) + 6;

// The nodes of a tree in display order, depth first.
export function allNodes(tree) {
  return tree ? tree.transformToArray(tree.getNodes()) : [];
}
