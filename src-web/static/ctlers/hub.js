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

// Page events between views that need no answer ("feedback:open" from the
// user menu, for one): any number of listeners, called in the order they
// were added. `on` answers the function that removes the listener.
const listeners = new Map();

export function on(event, fn) {
  if (!listeners.has(event)) listeners.set(event, new Set());
  listeners.get(event).add(fn);
  return () => listeners.get(event)?.delete(fn);
}

// Calls every listener of the event with the arguments; one that throws is
// logged and the others still run.
export function emit(event, ...args) {
  for (const fn of [...(listeners.get(event) ?? [])]) {
    try {
      fn(...args);
    } catch (e) {
      globalThis.console?.error(`listener of "${event}" failed:`, e);
    }
  }
}
