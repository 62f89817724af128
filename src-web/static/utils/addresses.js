// Which addresses the page may reach: https anywhere, plain http only to
// this machine.
const LOCAL_HOSTS = new Set(['127.0.0.1', 'localhost', '[::1]']);

// u: a URL.
export const secureOrLocal = (u) => u.protocol === 'https:' || (u.protocol === 'http:' && LOCAL_HOSTS.has(u.hostname));
