// The outside sign-in pages, on their own origin: the WeChat QR frame (and a
// small WxLogin script that puts it in the page) and the Alipay window.
import { sendJson, sendText } from './http.js';
import { escapeHtml } from './util.js';
import { API_BASE, recordOAuthState } from './api.js';

const PLACEHOLDER_QR = '<svg xmlns="http://www.w3.org/2000/svg" width="200" height="200" viewBox="0 0 200 200">'
  + '<rect width="200" height="200" fill="#fff" stroke="#000" stroke-width="8"/>'
  + '<rect x="20" y="20" width="50" height="50"/><rect x="130" y="20" width="50" height="50"/>'
  + '<rect x="20" y="130" width="50" height="50"/><text x="100" y="110" font-size="20" text-anchor="middle">QR</text></svg>';

// redirect_uri arrives URL-encoded once or twice; it must lead back to this
// server's activation path, nowhere else.
function checkRedirect(world, raw, path) {
  let uri = raw || '';
  for (let i = 0; i < 3 && !/^https?:/i.test(uri); i++) {
    try { uri = decodeURIComponent(uri); } catch { break; }
  }
  const expected = `${world.origins.api}${API_BASE}/${path}`;
  if (uri.split('?')[0] !== expected) {
    world.fault(`oauth:${path}`, 'redirect_uri is not this server\'s activation address', { redirect_uri: raw, expected });
  }
  return expected;
}

function pollScript(pollPath, state, onRedirect) {
  return `(function () {
  var state = ${JSON.stringify(state)};
  var tries = 0;
  function poll() {
    if (++tries > 2400) return;
    var xhr = new XMLHttpRequest();
    xhr.open('GET', '${pollPath}?state=' + encodeURIComponent(state));
    xhr.onload = function () {
      var m = {};
      try { m = JSON.parse(xhr.responseText); } catch (e) {}
      (m.forge || []).forEach(function (v) { window.parent.postMessage({ loginSuccess: v }, '*'); });
      if (m.redirect) { ${onRedirect} return; }
      setTimeout(poll, 500);
    };
    xhr.onerror = function () { setTimeout(poll, 1000); };
    xhr.send();
  }
  poll();
})();`;
}

function html(title, body, script) {
  return `<!DOCTYPE html><html><head><meta charset="utf-8"><title>${escapeHtml(title)}</title></head>`
    + `<body>${body}<script>${script}</script></body></html>`;
}

export function createOAuthPages(world) {
  function wxLoginScript() {
    const origin = world.origins.oauth;
    return `window.WxLogin = function (o) {
  o = o || {};
  var src = ${JSON.stringify(origin)} + '/wx/qrconnect?appid=' + encodeURIComponent(o.appid || '')
    + '&scope=' + encodeURIComponent(o.scope || '') + '&redirect_uri=' + (o.redirect_uri || '')
    + '&state=' + encodeURIComponent(o.state || '') + '&login_type=jssdk&self_redirect=' + (o.self_redirect ? 'true' : 'default')
    + '&stylelite=' + (o.stylelite || 0) + '&fast_login=' + (o.fast_login === 0 ? 0 : 1);
  var f = document.createElement('iframe');
  f.src = src; f.frameBorder = '0'; f.scrolling = 'no'; f.width = '300px'; f.height = '400px';
  var el = document.getElementById(o.id);
  if (el) { el.innerHTML = ''; el.appendChild(f); }
};
`;
  }

  function pollReply(st, res) {
    const forge = st ? st.forge.splice(0) : [];
    let redirect = null;
    if (st && st.code) {
      const param = st.provider === 'wechat' ? 'code' : 'auth_code';
      redirect = `${st.redirectUri}?${param}=${encodeURIComponent(st.code)}&state=${encodeURIComponent(st.state)}`;
    }
    sendJson(res, 200, { status: redirect ? 'authorised' : 'waiting', forge, redirect });
  }

  return function oauth(req, res, url) {
    const q = url.searchParams;
    world.journal.add({ via: 'oauth', method: req.method, path: url.pathname, fields: Object.fromEntries(q) });
    if (req.method !== 'GET') return sendText(res, 405, 'GET only');
    switch (url.pathname) {
      case '/wx/wxLogin.js':
        return sendText(res, 200, wxLoginScript(), 'application/javascript; charset=utf-8');
      case '/wx/qrconnect': {
        const state = q.get('state') || '';
        if (!state) return sendText(res, 400, 'state missing');
        const redirectUri = checkRedirect(world, q.get('redirect_uri'), 'activateByWechat');
        recordOAuthState(world, 'wechat', state, { redirectUri, appid: q.get('appid') || '' });
        const body = `<div id="qr">${PLACEHOLDER_QR}</div><p>Scan with WeChat</p>`;
        return sendText(res, 200, html('WeChat sign-in', body, pollScript('/wx/poll', state, 'location.href = m.redirect;')), 'text/html; charset=utf-8');
      }
      case '/wx/poll':
        return pollReply(world.oauthStates.get(`wechat:${q.get('state') || ''}`), res);
      case '/alipay/authorize': {
        const state = q.get('state') || '';
        if (!state) return sendText(res, 400, 'state missing');
        const redirectUri = checkRedirect(world, q.get('redirect_uri'), 'activateByAlipay');
        recordOAuthState(world, 'alipay', state, { redirectUri, appid: q.get('app_id') || '' });
        const body = '<p>Authorise the application with Alipay.</p><p id="s">Waiting for approval…</p>';
        return sendText(res, 200, html('Alipay authorisation', body, pollScript('/alipay/poll', state, 'document.getElementById("s").textContent = "Authorised"; location.href = m.redirect;')), 'text/html; charset=utf-8');
      }
      case '/alipay/poll':
        return pollReply(world.oauthStates.get(`alipay:${q.get('state') || ''}`), res);
      default:
        return sendText(res, 404, 'not found');
    }
  };
}
