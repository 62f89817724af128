// The program in each of the page's five languages, for the window tests:
// a wrapper per language that sets the locale the web view reports.
import { execFileSync } from 'node:child_process';
import { chmodSync, copyFileSync, existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { env } from './lib.mjs';

// [system locale, the page's language table]
export const LANGUAGES = [['en_US', 'en-us'], ['de_DE', 'de-de'], ['ja_JP', 'ja-jp'], ['zh_CN', 'zh-cn'], ['zh_HK', 'zh-hk']];

const LOCALES = () => join(env.scratch, 'locales');

// Makes, under `dir` of the scratch folder, a copy of the program and a
// wrapper per language; returns the wrapper's path of a locale.
export function languagePrograms(dir) {
  const binDir = join(env.scratch, dir);
  mkdirSync(binDir, { recursive: true });
  // made once: a later call may find the copy still running
  if (!existsSync(join(binDir, 'brisvane'))) {
    copyFileSync(env.bin, join(binDir, 'brisvane'));
    chmodSync(join(binDir, 'brisvane'), 0o755);
  }
  mkdirSync(LOCALES(), { recursive: true });
  for (const [locale] of LANGUAGES) {
    const name = `${locale}.UTF-8`;
    if (!existsSync(join(LOCALES(), name))) execFileSync('localedef', ['-i', locale, '-f', 'UTF-8', join(LOCALES(), name)]);
    const wrapper = join(binDir, `brisvane-${locale}`);
    writeFileSync(wrapper, `#!/bin/sh\nexport LOCPATH='${LOCALES()}' LANG='${name}' LC_ALL='${name}' LANGUAGE='${locale}'\nexec '${join(binDir, 'brisvane')}' "$@"\n`);
    chmodSync(wrapper, 0o755);
  }
  return (locale) => join(binDir, `brisvane-${locale}`);
}
