// MD5 hexadecimal digests through the page's copy of spark-md5, a classic
// script: the page loads it once by a script element; under Node (tests,
// with or without a DOM) it is required.
let loading = null;

function loadInPage() {
  return new Promise((resolve, reject) => {
    const el = globalThis.document.createElement('script');
    el.src = new URL('../vendor/spark-md5.min.js', import.meta.url).href;
    el.onload = () => (globalThis.SparkMD5 ? resolve(globalThis.SparkMD5) : reject(new Error('spark-md5 defined nothing')));
    el.onerror = () => reject(new Error('spark-md5 could not be loaded'));
    globalThis.document.head.appendChild(el);
  });
}

// The classic build sets module.exports when it finds them.
async function loadInNode() {
  const { readFileSync } = await import('node:fs');
  const text = readFileSync(new URL('../vendor/spark-md5.min.js', import.meta.url), 'utf8');
  const module = { exports: {} };
  new Function('module', 'exports', text)(module, module.exports);
  return module.exports;
}

function library() {
  if (globalThis.SparkMD5) return Promise.resolve(globalThis.SparkMD5);
  if (!loading) {
    loading = (globalThis.process?.versions?.node ? loadInNode() : loadInPage()).catch((e) => {
      loading = null;
      throw e;
    });
  }
  return loading;
}

// The 32-character lower-case hexadecimal MD5 of the text's UTF-8 bytes.
export async function md5Hex(text) {
  return (await library()).hash(String(text));
}
