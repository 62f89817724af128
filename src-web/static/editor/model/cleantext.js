// Line breaks become "\n", tabs eight spaces, no-break spaces plain ones.
export const cleanText = (text) => String(text)
  .replace(/\r\n/g, '\n')
  .replace(/\r/g, '\n')
  .replace(/\t/g, '        ')
  .replace(/\u00a0/g, ' ');
