// A small disk for the window tests: a tmpfs mounted on a folder, filled
// to the last byte, and unmounted once the program lets go of it.
import { execFileSync } from 'node:child_process';
import { closeSync, mkdirSync, openSync, writeSync } from 'node:fs';
import { join } from 'node:path';

import { sleep } from './lib.mjs';

// Fills the file system under `dir` with one file until it has no space left.
export function fill(dir) {
  const file = join(dir, 'filler');
  const fd = openSync(file, 'w');
  const chunk = Buffer.alloc(64 * 1024, 7);
  try {
    for (;;) writeSync(fd, chunk);
  } catch (e) {
    if (e.code !== 'ENOSPC') throw e;
  } finally {
    closeSync(fd);
  }
  return file;
}

// Unmounts `dir`, waiting while the program that just ended still holds it.
export async function unmount(dir) {
  for (let waited = 0; ; waited += 250) {
    try {
      execFileSync('umount', [dir], { stdio: 'pipe' });
      return;
    } catch (e) {
      if (waited >= 10000) throw e;
      await sleep(250);
    }
  }
}

// An 8 MB file system mounted on the data folder, or the reason none can be.
export function mountSmallDisk(dir) {
  mkdirSync(dir, { recursive: true });
  try {
    execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=8m,mode=0700', 'tmpfs', dir], { stdio: 'pipe' });
    return null;
  } catch (e) {
    return `no small file system can be mounted here (${String(e.stderr || e.message).trim()})`;
  }
}
