import { test, describe, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { Menu } from '../../../src-web/static/ctlers/menu.js';
import { bindUserModel } from '../../../src-web/static/ctlers/user-binding.js';
import { staleVendorFiles, ICON_FONT } from '../../../scripts/page_vendor.mjs';
import { ROOT, byId, click, installDom, mouse } from '../utils/dom-env.mjs';
import { FakeUserModel } from './fake-user.mjs';

const CSS = join(ROOT, 'src-web', 'static', 'css');
const THEMES = ['light', 'dark', 'XinQiaoQing', 'RuiXueHong', 'ZiYouLan', 'JinSe', 'ChenXiang', 'Panda', 'MoLv', 'HuangDan'];

// The colour roles of the ten themes, in the order of THEMES.
const ROLES = {
  'page-bg': ['#fff', '#000', '#fff', '#fff', '#fff', '#fff', '#fff', '#fff', '#fff', '#fff'],
  'page-fg': ['#0f0f0f', '#eee', '#000', '#000', '#000', '#000', '#000', '#000', '#000', '#000'],
  'cover-bg': ['#fafafa', '#fafafa', '#f6f4f0', '#f8f4f3', '#e2e1e4', '#e2dde5', '#e8e3df', '#fafafa', '#d5d6cd', '#f4f0e7'],
  'left-bg': ['#ebebeb', '#000', '#1661ab', '#ac1f18', '#7678af', '#6e57a3', '#7a5239', '#000', '#2d564a', '#f2792a'],
  'left-fg': ['#0f0f0f', '#eee', '#fff', '#fff', '#fff', '#fff', '#fff', '#eee', '#fff', '#fff'],
  'left-active': ['#c8c8c8', '#5a5a5a', '#4896da', '#8c1d17', '#575999', '#5f459b', '#653e26', '#5a5a5a', '#114137', '#db6618'],
  border: ['#d7d7d7', '#4b4b4b', '#faefd0', '#f9ccba', '#c2b1e3', '#ceb5e3', '#ebd3b9', '#d7d7d7', '#cbd1a9', '#f9e9b7'],
  'header-bg': ['#ebebeb', '#000', '#f2ecd7', '#f7e6df', '#d9d4e3', '#d8cce4', '#e7dace', '#ebebeb', '#cfd3bc', '#f0e8d2'],
  'menu-bg': ['#ebebeb', '#373737', '#f6f4f0', '#f8f4f3', '#e2e1e4', '#e2dde5', '#e8e3df', '#ebebeb', '#d5d6cd', '#f4f0e7'],
  'item-bg': ['#fafafa', '#0f0f0f', '#f6f4f0', '#f8f4f3', '#e2e1e4', '#e2dde5', '#e8e3df', '#fafafa', '#d5d6cd', '#f4f0e7'],
  'editbar-bg': ['#fafafa', '#0f0f0f', '#f6f4f0', '#f8f4f3', '#e2e1e4', '#e2dde5', '#e8e3df', '#fafafa', '#d5d6cd', '#f4f0e7'],
  'menu-hover': ['#d7d7d7', '#4b4b4b', '#f3e1b1', '#f4c8b3', '#c2b1e3', '#ccb1e3', '#e7cfb5', '#d7d7d7', '#c8d191', '#eddaa1'],
  'item-hover': ['#e1e1e1', '#373737', '#f2e5bf', '#f6d4c7', '#cec4e2', '#d1bde2', '#e8d2bc', '#c8c8c8', '#cbd1a9', '#f5e8bf'],
  handle: ['#d7d7d7', '#4b4b4b', '#f3dc9e', '#f6b59b', '#b39ce2', '#c6a4e2', '#e3c29f', '#c8c8c8', '#c4d17c', '#efd688'],
  backdrop: ['#0000004a', '#000000b0', '#000000c9', '#000000c9', '#000000c9', '#000000c9', '#000000c9', '#00000063', '#000000c9', '#000000c9'],
  'dialog-bg': ['#fff', '#787878', '#f6f4f0', '#f8f4f3', '#e2e1e4', '#e2dde5', '#e8e3df', '#fff', '#d5d6cd', '#f4f0e7'],
  'dialog-btn-hover': ['#d7d7d7', '#4b4b4b', '#f7d986', '#f5a88a', '#a78be1', '#bd91e1', '#e6b581', '#d7d7d7', '#c3d16f', '#eed074'],
  'editor-bg': ['#fff', '#000', '#fff', '#fff', '#fff', '#fff', '#fff', '#fff', '#fff', '#fff'],
  selection: ['#c8c8c84d', '#bbb', '#5a5a5a4d', '#5a5a5a4d', '#5a5a5a4d', '#5a5a5a4d', '#5a5a5a4d', '#5a5a5a4d', '#5a5a5a4d', '#5a5a5a4d'],
  link: Array(10).fill('#428bca'),
};

function themeProperties(name) {
  const css = readFileSync(join(CSS, 'themes', `${name}.css`), 'utf8');
  const rule = new RegExp(`^\\.theme-${name}\\s*\\{([^}]*)\\}`, 'm').exec(css);
  assert.ok(rule, `${name}.css has one rule on .theme-${name}`);
  return Object.fromEntries([...rule[1].matchAll(/--bv-([a-z-]+):\s*([^;]+);/g)].map((m) => [m[1], m[2].trim()]));
}

describe('style sheet', () => {
  test('each theme file sets exactly the colour roles, with the role table values', () => {
    THEMES.forEach((name, i) => {
      const props = themeProperties(name);
      assert.deepEqual(Object.keys(props).sort(), Object.keys(ROLES).sort(), name);
      for (const [role, values] of Object.entries(ROLES)) assert.equal(props[role], values[i], `${name} ${role}`);
    });
  });

  test('every custom property the rules read is set by every theme', () => {
    const defined = new Set(Object.keys(ROLES));
    const used = new Set();
    for (const file of readdirSync(CSS).filter((f) => f.endsWith('.css'))) {
      for (const m of readFileSync(join(CSS, file), 'utf8').matchAll(/var\(--bv-([a-z-]+)/g)) used.add(m[1]);
    }
    assert.deepEqual([...used].filter((p) => !defined.has(p)), []);
  });

  test('the one style sheet imports the vendor files, our rules and all ten themes, themes last', () => {
    const index = readFileSync(join(CSS, 'index.css'), 'utf8');
    const imports = [...index.matchAll(/@import url\("([^"]+)"\)/g)].map((m) => m[1]);
    for (const file of imports) assert.ok(existsSync(join(CSS, file)), `${file} exists`);
    assert.deepEqual(imports.slice(0, 2), ['vendor/bootstrap.min.css', `vendor/${ICON_FONT}.css`]);
    assert.deepEqual(imports.slice(-10), THEMES.map((t) => `themes/${t}.css`));
    const ours = readdirSync(CSS).filter((f) => f.endsWith('.css') && f !== 'index.css');
    for (const f of ours) assert.ok(imports.includes(f), `${f} is imported`);
  });

  test('the vendor copies match the installed packages; the icon font goes by its own name', () => {
    assert.deepEqual(staleVendorFiles(), []);
    const icons = readFileSync(join(CSS, 'vendor', `${ICON_FONT}.css`), 'utf8');
    assert.match(icons, /font-family: "remixicon-bv";/);
    assert.doesNotMatch(icons, /font-family:\s*['"]remixicon['"]/);
    const bootstrap = readFileSync(join(CSS, 'vendor', 'bootstrap.min.css'), 'utf8');
    assert.match(bootstrap, /Bootstrap v3\.4\.1/);
    assert.match(bootstrap, /normalize\.css/);
  });

  test('the page links the one style sheet and starts in JinSe, booting', () => {
    installDom();
    const sheets = [...document.querySelectorAll('link[rel="stylesheet"]')].map((l) => l.getAttribute('href'));
    assert.deepEqual(sheets, ['/static/css/index.css']);
    assert.deepEqual([...document.body.classList], ['theme-JinSe', 'init']);
  });

  test('the loading cover is drawn by the page itself, before the style sheet has loaded', () => {
    // jsdom loads no linked style sheet: what shows is the page's own.
    installDom();
    const cover = getComputedStyle(byId('cover'));
    assert.deepEqual([cover.position, cover.display, cover.zIndex], ['fixed', 'flex', '3000']);
    assert.deepEqual([cover.top, cover.right, cover.bottom, cover.left], ['0px', '0px', '0px', '0px']);
    const head = [...document.head.querySelectorAll('style')].map((s) => s.textContent).join('\n');
    assert.match(head, /#cover\s*\{[^}]*background:\s*var\(--bv-cover-bg,\s*#e2dde5\)/, 'the JinSe cover colour until the themes load');
    assert.match(head, /#loadingLogo\s*\{[^}]*url\("\/img\/logo\.svg"\)/);
    // The style element comes before the style sheet, so the sheet's rules win once loaded.
    const head2 = [...document.head.children];
    assert.ok(head2.indexOf(document.head.querySelector('style')) < head2.indexOf(document.head.querySelector('link[rel="stylesheet"]')));
  });
});

describe('theme menu', () => {
  let user;
  beforeEach(() => {
    installDom();
    user = new FakeUserModel({ divide_mode: false, theme: 'theme-JinSe', notebook_width: 200, notelist_width: 250 });
    bindUserModel(user);
    Menu.inited = false;
    Menu.init();
  });
  const menu = () => byId('themeCtxMenu');
  const open = () => menu().classList.contains('show');
  const checked = () => [...menu().querySelectorAll('.check-icon.riCheckLine')].map((i) => i.closest('li').id);
  const themeClassesOnBody = () => [...document.body.classList].filter((c) => c.startsWith('theme-'));

  test('ten entries in menu order, each naming one of the ten classes', () => {
    const entries = [...menu().querySelectorAll('li[data-theme]')].map((li) => [li.id, li.getAttribute('data-theme')]);
    assert.deepEqual(entries, [
      ['themeLight', 'theme-light'],
      ['themePanda', 'theme-Panda'],
      ['themeDark', 'theme-dark'],
      ['themeXinQiaoQing', 'theme-XinQiaoQing'],
      ['themeMoLv', 'theme-MoLv'],
      ['themeChenXiang', 'theme-ChenXiang'],
      ['themeHuangDan', 'theme-HuangDan'],
      ['themeJinSe', 'theme-JinSe'],
      ['themeRuiXueHong', 'theme-RuiXueHong'],
      ['themeZiYouLan', 'theme-ZiYouLan'],
    ]);
    assert.deepEqual([...Menu.themeClasses].sort(), entries.map((e) => e[1]).sort());
  });

  test('the button opens the menu and a second press closes it', () => {
    byId('themeBtn').getBoundingClientRect = () => ({ left: 333, top: 0, right: 361, bottom: 28 });
    click(byId('themeBtn'));
    assert.ok(open());
    assert.equal(menu().style.left, '333px', 'under the button when divide mode is off');
    click(byId('themeBtn'));
    assert.ok(!open());
  });

  test('in divide mode it opens after the two left columns', () => {
    user.state.divide_mode = true;
    click(byId('themeBtn'));
    assert.equal(menu().style.left, '450px');
  });

  test('choosing dark stores only the theme, and its acknowledgement applies it', () => {
    click(byId('themeBtn'));
    click(byId('themeDark').querySelector('span'));
    assert.deepEqual(user.saved, [{ changed: { theme: 'theme-dark' }, needUpdateDatas: ['state'] }]);
    assert.ok(open(), 'nothing is rendered before the acknowledgement');
    Menu.renderTheme();
    assert.deepEqual(themeClassesOnBody(), ['theme-dark']);
    assert.deepEqual(checked(), ['themeDark']);
    assert.ok(!open());
  });

  test('choosing the theme in force sends nothing and leaves the menu open', () => {
    click(byId('themeBtn'));
    click(byId('themeJinSe'));
    assert.deepEqual(user.saved, []);
    assert.ok(open());
  });

  test('a state loaded for the views applies its theme; an unknown one changes nothing', () => {
    user.setState({ theme: 'theme-MoLv' }, true, false);
    assert.deepEqual(themeClassesOnBody(), ['theme-MoLv']);
    assert.deepEqual(checked(), ['themeMoLv']);
    user.setState({ theme: 'theme-nonsense' }, true, false);
    assert.deepEqual(themeClassesOnBody(), ['theme-MoLv']);
    assert.deepEqual(checked(), []);
    user.setState({ theme: '' }, true, false);
    assert.deepEqual(themeClassesOnBody(), ['theme-JinSe'], 'no theme means JinSe');
  });

  test('a press outside the menu and the button closes it; inside it does not', () => {
    click(byId('themeBtn'));
    mouse(byId('themeLight'), 'mousedown');
    assert.ok(open());
    mouse(byId('themeBtn'), 'mousedown');
    assert.ok(open());
    mouse(byId('noteMainBody'), 'mousedown');
    assert.ok(!open());
  });

  test('clicks inside the menu do not reach the page behind', () => {
    let reached = 0;
    document.body.addEventListener('click', () => reached++);
    click(byId('themeLight'));
    assert.equal(reached, 0);
  });
});
