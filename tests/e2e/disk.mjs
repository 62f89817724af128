// A small disk for the window tests: a tmpfs mounted on a folder, filled
// to the last byte, and unmounted once the program lets go of it.
import { execFileSync } from 'node:child_process';
import { closeSync, mkdirSync, openSync, rmSync, writeSync } from 'node:fs';
import { join } from 'node:path';

import { appDataDir, removeStaleDatabase, sleep } from './lib.mjs';
import { buildLibrary } from './library.mjs';

// Fills the file system under `dir` with one file until it has no space left.
function fill(dir) {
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
function mountSmallDisk(dir) {
  mkdirSync(dir, { recursive: true });
  try {
    execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=8m,mode=0700', 'tmpfs', dir], { stdio: 'pipe' });
    return null;
  } catch (e) {
    return `no small file system can be mounted here (${String(e.stderr || e.message).trim()})`;
  }
}

// Runs fn(disk) with the data folder on a small disk holding a library of
// one note: disk.fill() fills it to the last byte, disk.free() frees it
// again. Skipped, and said so, where no disk can be mounted.
export async function onSmallDisk(fn) {
  removeStaleDatabase();
  rmSync(appDataDir(), { recursive: true, force: true });
  const why = mountSmallDisk(appDataDir());
  if (why) {
    console.log(`     skipped: ${why}`);
    return;
  }
  let filler = null;
  const disk = {
    fill: () => { filler = fill(appDataDir()); },
    free: () => {
      if (filler) rmSync(filler, { force: true });
      filler = null;
    },
  };
  try {
    await buildLibrary(appDataDir(), { notes: 1, notebooks: 1, tags: 1, chars: 100 });
    await fn(disk);
  } finally {
    disk.free();
    await unmount(appDataDir());
    rmSync(appDataDir(), { recursive: true, force: true });
  }
}
