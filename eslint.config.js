// Lint of the page's own modules: rules that catch faults (undefined names,
// unreachable code, duplicate keys, misused comparisons), not a style.
import js from '@eslint/js';
import globals from 'globals';

export default [
  {
    ignores: ['src-web/dist/**', 'src-web/static/vendor/**', 'src-web/static/css/vendor/**', 'src-web/static/ctlers/ztree/**'],
  },
  {
    files: ['src-web/**/*.js', 'src-web/**/*.mjs'],
    languageOptions: {
      ecmaVersion: 2024,
      sourceType: 'module',
      globals: { ...globals.browser },
    },
    linterOptions: { reportUnusedDisableDirectives: 'off' },
    rules: {
      ...js.configs.recommended.rules,
      // Sanitisers match control characters on purpose.
      'no-control-regex': 'off',
      'no-unused-vars': ['error', { args: 'none', caughtErrors: 'none', ignoreRestSiblings: true }],
    },
  },
  {
    // The content model, the changesets, the commit loop and the merge see
    // no page: only the surface and the content collector read the DOM.
    files: ['src-web/static/editor/model/**/*.js', 'src-web/static/editor/commit/**/*.js'],
    languageOptions: {
      globals: {
        ...Object.fromEntries(Object.keys(globals.browser).map((name) => [name, 'off'])),
        ...globals['shared-node-browser'],
      },
    },
  },
  {
    files: ['src-web/build.mjs'],
    languageOptions: { globals: { ...globals.node } },
  },
  {
    files: ['src-web/native/**/*.js'],
    languageOptions: { sourceType: 'script' },
  },
];
