// The hook registry: hook name -> ordered list of entries
// {hook_name, hook_fn, hook_fn_name, part}. Empty until init_hooks fills it.
export const registry = { hooks: {} };
