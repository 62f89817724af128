// How the views reach one another without importing each other.
//
// The page controller (index.js) is the one module that knows every view:
// at start-up it joins each to this hub under its name ("note", "notebook",
// "tag", "batch", "menu") before any of them is initialised. A view that
// needs another one asks the hub for it by name at the moment of the call,
// `peer("tag").openTagArea()`, and imports nothing of it, so the views form
// no web of imports and each can be replaced (in tests, or by a new view)
// by joining another object under the same name.
//
// `join` answers the function that takes the view out again; a view that
// is gone is never called, and asking for it fails loudly.
//
// The editor is not a view of this hub: it is a library of its own folder
// that imports no view. The page controller plugs it into the note view
// (`Note.editorHooks`) and the layout (`Resize.setEditorHooks`).
const views = new Map();

// Joins `view` under `name` (replacing one joined before); returns the
// function that takes it out.
export function join(name, view) {
  views.set(name, view);
  return () => {
    if (views.get(name) === view) views.delete(name);
  };
}

// The view joined under `name`; throws when there is none.
export function peer(name) {
  const view = views.get(name);
  if (!view) throw new Error(`no view "${name}" has joined the page`);
  return view;
}

// Requests to a view that may not be part of the page (a dialog built in a
// module of its own): the asking view emits, the view that answers listens.
const listeners = new Map();

// Calls `fn` with the arguments of every `emit(name, ...)`; returns the
// function that stops it.
export function listen(name, fn) {
  if (!listeners.has(name)) listeners.set(name, new Set());
  listeners.get(name).add(fn);
  return () => listeners.get(name)?.delete(fn);
}

// Tells every listener of `name`; answers how many there were.
export function emit(name, ...args) {
  const fns = [...(listeners.get(name) ?? [])];
  for (const fn of fns) fn(...args);
  return fns.length;
}
