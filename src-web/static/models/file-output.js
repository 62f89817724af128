// Writing fetched or Base64 bytes to a file through the shell's binary file
// write (relative paths under its cache folder; absolute paths as given).
import { log } from '../utils/log.js';
import { getBinaryFileWriter } from './bridge.js';

export async function saveAsFileToNewPath(sourceUrl, targetPath) {
  const write = getBinaryFileWriter();
  if (!write) {
    log.error('No file service: cannot save', targetPath);
    return null;
  }
  const res = await fetch(sourceUrl);
  if (!res.ok) throw new Error(`fetch ${sourceUrl} failed: ${res.status}`);
  const bytes = new Uint8Array(await res.arrayBuffer());
  await write(targetPath, bytes);
  return targetPath;
}

export async function saveAsBase64ToFile(base64, targetPath) {
  const write = getBinaryFileWriter();
  if (!write) {
    log.error('No file service: cannot save', targetPath);
    return null;
  }
  const bin = atob(base64);
  const bytes = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
  await write(targetPath, bytes);
  return targetPath;
}
