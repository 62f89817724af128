// The LaTeX-to-image service that formulas are shown from:
//   GET /latex/gif.latex?<LaTeX, URI-component-encoded>
// answers a picture of the source as plain text (an SVG; no typesetting),
// reading the query as component encoding ("+" is a plus, not a space).
// Each request is journalled with the source it asked for.
import { sendText } from './http.js';

export const LATEX_PATH = '/latex/gif.latex';

const escapeXml = (s) => s.replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);

export function createLatex(world) {
  return (req, res, url) => {
    const query = req.url.includes('?') ? req.url.slice(req.url.indexOf('?') + 1) : '';
    let latex;
    try {
      latex = decodeURIComponent(query);
    } catch {
      world.journal.add({ via: 'http', method: req.method, path: url.pathname, status: 400 });
      return sendText(res, 400, 'bad formula');
    }
    world.journal.add({ via: 'http', method: req.method, path: url.pathname, latex, status: 200 });
    const width = Math.max(24, 9 * [...latex].length + 12);
    const svg = `<svg xmlns="http://www.w3.org/2000/svg" width="${width}" height="24">` +
      `<rect width="100%" height="100%" fill="#fff8e1" stroke="#c8a000"/>` +
      `<text x="6" y="17" font-family="serif" font-style="italic" font-size="15">${escapeXml(latex)}</text></svg>`;
    return sendText(res, 200, svg, 'image/svg+xml');
  };
}
