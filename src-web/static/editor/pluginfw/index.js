// The hook registry and its caller.
export { aCallAll, aCallFirst, callAll, callAllSerial, callFirst } from './hooks.js';
export { HOOK_TABLE, init_hooks } from './init_hooks.js';
export { registry } from './registry.js';
