// The page's controllers in a jsdom window, as the boot starts them, with
// fixed sizes for the layout (nothing is laid out in jsdom).
import { Ctler } from '../../../src-web/static/ctlers/index.js';
import { Login } from '../../../src-web/static/ctlers/login.js';
import { Measure } from '../../../src-web/static/ctlers/resize.js';
import { bindUserModel } from '../../../src-web/static/ctlers/user-binding.js';
import { Lang } from '../../../src-web/static/langs/index.js';
import { UserModel } from '../../../src-web/static/models/user.js';
import { installDom } from '../utils/dom-env.mjs';

export function startControllers() {
  installDom();
  Lang.init();
  bindUserModel(UserModel);
  Measure.bodyWidth = () => 1260;
  Measure.bodyHeight = () => 715;
  for (const key of Object.keys(Ctler.measure)) Ctler.measure[key] = () => 150;
  Ctler.init();
  Login.init();
}
