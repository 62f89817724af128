// The signed-in user's model as the views see it. The boot binds the real
// user model once; tests bind their own. The views read the interface
// state through here and store changes with write-back, so every change
// becomes a "uus" operation.
let bound = null;

export function bindUserModel(model) {
  bound = model ?? null;
}

export function userModel() {
  return bound;
}

export function userState() {
  return bound?.state ?? {};
}

// Stores state keys from a view: the view-to-model listeners turn the
// changed ones into one operation; unchanged keys send nothing.
export function saveState(changes, needUpdateDatas = []) {
  if (!bound || typeof bound.setState !== 'function') return;
  bound.setState(changes, false, true, false, needUpdateDatas);
}
