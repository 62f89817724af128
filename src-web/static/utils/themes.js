// The ten colour themes: the class each puts on the page body, and the one
// a new or signed-out page wears.
export const THEME_CLASSES = Object.freeze([
  'theme-light',
  'theme-dark',
  'theme-XinQiaoQing',
  'theme-RuiXueHong',
  'theme-ZiYouLan',
  'theme-JinSe',
  'theme-ChenXiang',
  'theme-Panda',
  'theme-MoLv',
  'theme-HuangDan',
]);

export const DEFAULT_THEME = 'theme-JinSe';
