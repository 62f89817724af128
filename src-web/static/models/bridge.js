// The page's only road to the native side.
//
// `invoke(name, args)` sends one command (snake_case name, camelCase argument
// keys) and returns a promise of the reply text; the dispatcher rejects it
// with its own text for an unknown command or a bad argument. In the web view
// it is the desktop shell's page interface; tests and tools install their own
// with setShell(). In a browser build (Build.IS_WEB) there is none.
import { Build } from '../utils/build.js';

// The shell's page interface: the one line that names it.
const shellInterface = () => globalThis.window?.__BRISVANE__;

let installed = null;
let installs = 0;

// Replaces the shell's interface: {invoke, appDataDir?, writeBinaryFile?,
// convertFileSrc?}.
// null goes back to the shell's own.
export function setShell(shell) {
  installed = shell ?? null;
  installs++;
}

// Changes whenever another shell is installed (what one answered says
// nothing of another's data).
export function shellGeneration() {
  return installs;
}

function shell() {
  return installed ?? shellInterface() ?? null;
}

// The command-call function, or null in a browser build or when no shell
// offers one.
export function getInvoke() {
  if (Build.IS_WEB) return null;
  const s = shell();
  return typeof s?.invoke === 'function' ? s.invoke.bind(s) : null;
}

// The user's data folder as the shell reports it, or null without one.
export async function appDataDir() {
  const s = shell();
  return typeof s?.appDataDir === 'function' ? s.appDataDir() : null;
}

// Writes bytes to a path (relative paths under the shell's cache folder).
export function getBinaryFileWriter() {
  const s = shell();
  return typeof s?.writeBinaryFile === 'function' ? s.writeBinaryFile.bind(s) : null;
}

// The address under which the web view shows a local file (the asset
// scheme), or null without a shell that makes one.
export function convertFileSrc(path) {
  const s = shell();
  return typeof s?.convertFileSrc === 'function' ? s.convertFileSrc(path) : null;
}

// The shell's save dialog: a promise of the chosen path, or null when it
// was cancelled or there is no shell.
export async function saveDialog(options) {
  const s = shell();
  if (typeof s?.core !== 'function') return null;
  return s.core('dialog', 'save', options ?? {});
}

// Hands an address to the system's handler (the shell checks it again).
export async function openExternal(url) {
  const s = shell();
  if (typeof s?.core !== 'function') return null;
  return s.core('shell', 'open', { path: String(url) });
}

// Opens a written-out attachment with the system's program for its type
// (the shell admits only files of the attachment folder).
export async function openLocalFile(path) {
  const s = shell();
  if (typeof s?.core !== 'function') return null;
  return s.core('shell', 'openFile', { path: String(path) });
}
