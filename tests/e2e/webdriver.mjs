// A small W3C WebDriver client for WebKitWebDriver: just what the tests use.
const REQUEST_TIMEOUT_MS = 30000;

async function call(base, method, path, body) {
  const res = await fetch(base + path, {
    method,
    headers: body === undefined ? {} : { 'Content-Type': 'application/json; charset=utf-8' },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(REQUEST_TIMEOUT_MS),
  });
  const text = await res.text();
  let data;
  try {
    data = JSON.parse(text);
  } catch {
    throw new Error(`${method} ${path}: HTTP ${res.status}: ${text.slice(0, 200)}`);
  }
  if (!res.ok || (data.value && data.value.error)) {
    const v = data.value || {};
    throw new Error(`${method} ${path}: ${v.error || res.status}: ${v.message || text.slice(0, 200)}`);
  }
  return data.value;
}

// Waits until the driver answers its status request.
export async function waitForDriver(base, timeoutMs = 15000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    try {
      const v = await call(base, 'GET', '/status');
      if (v && v.ready !== undefined) return;
    } catch {
      // not listening yet
    }
    if (Date.now() > end) throw new Error(`WebDriver at ${base} did not answer within ${timeoutMs} ms`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

export class Session {
  constructor(base, id) {
    this.base = base;
    this.id = id;
    this.prefix = `/session/${id}`;
  }

  // Starts the program through the driver; args reach its command line.
  static async start(base, binary, args = []) {
    const v = await call(base, 'POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args } } },
    });
    return new Session(base, v.sessionId);
  }

  cmd(method, path, body) {
    return call(this.base, method, this.prefix + path, body);
  }

  url() {
    return this.cmd('GET', '/url');
  }

  title() {
    return this.cmd('GET', '/title');
  }

  windowRect() {
    return this.cmd('GET', '/window/rect');
  }

  windowHandles() {
    return this.cmd('GET', '/window/handles');
  }

  // Runs a function body in the page; `args` become arguments[0..].
  exec(script, ...args) {
    return this.cmd('POST', '/execute/sync', { script, args });
  }

  // Runs an async function body in the page and returns what it resolves to;
  // a rejection comes back as {rejected: text}.
  execAsync(script, ...args) {
    const wrapped =
      'const done = arguments[arguments.length - 1];' +
      `Promise.resolve().then(async () => { ${script} })` +
      '.then((value) => done({ value }), (e) => done({ rejected: typeof e === "string" ? e : String(e && e.message || e) }));';
    return this.cmd('POST', '/execute/async', { script: wrapped, args });
  }

  async screenshot() {
    return Buffer.from(await this.cmd('GET', '/screenshot'), 'base64');
  }

  closeWindow() {
    return this.cmd('DELETE', '/window');
  }

  async end() {
    try {
      await this.cmd('DELETE', '');
    } catch {
      // already gone with its window
    }
  }
}
