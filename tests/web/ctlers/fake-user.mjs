// A user model with the shape the views use: `state`, `setState` with the
// two observer flags, and the state listener lists. Records what a view
// stored with write-back.
export class FakeUserModel {
  constructor(state = {}) {
    this.state = { ...state };
    this.saved = [];
    this.model2ui = [];
    this.ui2model = [];
  }

  setState(state, notifyModel2ui, notifyUi2model, forceNotify = false, needUpdateDatas = []) {
    const changed = {};
    for (const [k, v] of Object.entries(state ?? {})) {
      // eslint-disable-next-line eqeqeq
      if (this.state[k] != v) {
        this.state[k] = v;
        changed[k] = v;
      }
    }
    if (Object.keys(changed).length === 0 && !forceNotify) return;
    if (notifyUi2model) this.saved.push({ changed, needUpdateDatas });
    if (notifyModel2ui) for (const fn of this.model2ui) fn(needUpdateDatas, changed);
    if (notifyUi2model) for (const fn of this.ui2model) fn(needUpdateDatas, changed);
  }

  addAfterSetStateCallbacks(fn, model2uiOrNot) {
    (model2uiOrNot ? this.model2ui : this.ui2model).push(fn);
  }

  // The profile: `authMeta` and what a view set on it with write-back.
  authMeta = {};
  savedMeta = [];

  setAuthMeta(authMeta, notifyModel2ui, notifyUi2model) {
    Object.assign(this.authMeta, authMeta);
    if (notifyUi2model) this.savedMeta.push({ ...authMeta });
  }

  // Every key stored so far, merged.
  savedKeys() {
    return Object.assign({}, ...this.saved.map((s) => s.changed));
  }
}
