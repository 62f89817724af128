#!/usr/bin/env node
// Local stand-in for the notes server, for tests only.
//   node start.js --port P --apikey K [--store-port 0] [--oauth-port 0] [--control-port 0] [--channel-ids text|bare] [--quiet]
// Binds 127.0.0.1 only, prints one ready line on stdout, logs to stderr,
// keeps everything in memory and exits 0 on SIGTERM.
import http from 'node:http';
import { World } from './lib/world.js';
import { cors, parseUrl, sendText } from './lib/http.js';
import { API_BASE, createApi } from './lib/api.js';
import { createFiles, matchFiles } from './lib/files.js';
import { createLatex, LATEX_PATH } from './lib/latex.js';
import { createChannel } from './lib/channel.js';
import { createStore } from './lib/store.js';
import { createOAuthPages } from './lib/oauth.js';
import { createControl } from './lib/control.js';

const HOST = '127.0.0.1';

function usage(msg) {
  process.stderr.write(`${msg}\nusage: node start.js --port P --apikey K [--store-port 0] [--oauth-port 0] [--control-port 0] [--channel-ids text|bare] [--quiet]\n`);
  process.exit(2);
}

function parseArgs(argv) {
  const opts = { port: 9001, storePort: 0, oauthPort: 0, controlPort: 0, apikey: null, quiet: false, channelIds: 'text' };
  const ports = { '--port': 'port', '--store-port': 'storePort', '--oauth-port': 'oauthPort', '--control-port': 'controlPort' };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    if (a === '--quiet') { opts.quiet = true; continue; }
    if (a === '--apikey') { opts.apikey = argv[++i]; continue; }
    if (a === '--channel-ids') {
      opts.channelIds = argv[++i];
      if (!['text', 'bare'].includes(opts.channelIds)) usage('--channel-ids is "text" or "bare"');
      continue;
    }
    if (ports[a]) {
      const n = Number(argv[++i]);
      if (!Number.isInteger(n) || n < 0 || n > 65535) usage(`${a} needs a port number`);
      opts[ports[a]] = n;
      continue;
    }
    usage(`unknown argument ${a}`);
  }
  if (!opts.apikey) usage('--apikey is required');
  return opts;
}

function guarded(name, world, handler) {
  return async (req, res) => {
    const url = parseUrl(req);
    try {
      await handler(req, res, url);
    } catch (e) {
      world.log(`[${name}] ${req.method} ${url.pathname} failed: ${e.stack || e}`);
      if (!res.headersSent) sendText(res, 500, 'stand-in failure');
      else res.destroy();
    }
  };
}

function listen(server, port) {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, HOST, () => {
      server.off('error', reject);
      resolve(`http://${HOST}:${server.address().port}`);
    });
  });
}

async function main() {
  const opts = parseArgs(process.argv.slice(2));
  const world = new World({ apikey: opts.apikey, log: opts.quiet ? () => {} : (line) => process.stderr.write(`${line}\n`) });

  const api = createApi(world);
  const files = createFiles(world);
  const latex = createLatex(world);
  const apiServer = http.createServer(guarded('api', world, async (req, res, url) => {
    // A network outage: nothing is answered, the connection is dropped.
    if (world.inOutage()) {
      world.journal.add({ via: 'http', method: req.method, path: url.pathname, outage: true });
      req.socket.destroy();
      return;
    }
    if (cors(req, res, { expose: ['Content-Disposition'] })) return;
    if (url.pathname.startsWith(`${API_BASE}/`)) return api(req, res, url);
    if (matchFiles(url.pathname)) return files(req, res, url);
    if (url.pathname === LATEX_PATH && req.method === 'GET') return latex(req, res, url);
    world.journal.add({ via: 'http', method: req.method, path: url.pathname, status: 404 });
    sendText(res, 404, 'not found');
  }));
  const channel = createChannel(world, apiServer, { ids: opts.channelIds });
  const storeServer = http.createServer(guarded('store', world, createStore(world)));
  const oauth = createOAuthPages(world);
  const oauthServer = http.createServer(guarded('oauth', world, (req, res, url) => {
    if (cors(req, res)) return;
    return oauth(req, res, url);
  }));
  const controlServer = http.createServer(guarded('control', world, createControl(world, channel)));
  const servers = [apiServer, storeServer, oauthServer, controlServer];

  try {
    world.origins.api = await listen(apiServer, opts.port);
    world.origins.store = await listen(storeServer, opts.storePort);
    world.origins.oauth = await listen(oauthServer, opts.oauthPort);
    world.origins.control = await listen(controlServer, opts.controlPort);
  } catch (e) {
    process.stderr.write(`cannot listen: ${e.message}\n`);
    process.exit(1);
  }

  let stopping = false;
  const stop = () => {
    if (stopping) return;
    stopping = true;
    channel.close();
    for (const s of servers) {
      s.close();
      s.closeAllConnections();
    }
    process.exit(0);
  };
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
  // Whatever a client sends, the server keeps running; a slip of its own is logged.
  process.on('uncaughtException', (e) => process.stderr.write(`[stand-in] uncaught: ${e.stack || e}\n`));
  process.on('unhandledRejection', (e) => process.stderr.write(`[stand-in] unhandled: ${e && e.stack ? e.stack : e}\n`));

  process.stdout.write(`${JSON.stringify({ ready: true, pid: process.pid, ...world.origins })}\n`);
}

main();
