// Paired observer lists of the models: model-to-view (filled by the views)
// and view-to-model, notified model-to-view first, in registration order.
import { log } from '../utils/log.js';

export function addObserverLists(model, names) {
  for (const name of names) {
    model[`model2ui${name}Callbacks`] = [];
    model[`ui2model${name}Callbacks`] = [];
    model[`addAfterSet${name}Callbacks`] = function addAfterSet(fn, toModelToView) {
      if (typeof fn !== 'function') return;
      (toModelToView ? this[`model2ui${name}Callbacks`] : this[`ui2model${name}Callbacks`]).push(fn);
    };
  }
}

function callAll(list, args) {
  for (const fn of list.slice()) {
    try {
      fn(...args);
    } catch (e) {
      log.error('observer failed:', e);
    }
  }
}

export function notifyObservers(model, name, notifyModel2ui, notifyUi2model, args) {
  if (notifyModel2ui) callAll(model[`model2ui${name}Callbacks`], args);
  if (notifyUi2model) callAll(model[`ui2model${name}Callbacks`], args);
}
