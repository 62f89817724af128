// The upload and download progress boxes. Hiding runs the shown percentage
// up to 100% in 1% steps every 10 ms and then closes the box, so a quick
// transfer still reads as finished. The work is done by then: while it runs
// up, presses go through the box to the page (on a busy machine the run-up
// takes far longer than a second).
const byId = (id) => globalThis.document?.getElementById(id) ?? null;

const BOXES = {
  upload: { modal: 'uploadProgressModal', text: 'uploadProgress' },
  download: { modal: 'downloadProgressModal', text: 'downloadProgress' },
};

const PROGRESS_STEP_MS = 10;

function show(kind) {
  const box = BOXES[kind];
  const text = byId(box.text);
  if (text) text.textContent = '0%';
  const modal = byId(box.modal);
  if (!modal) return;
  modal.style.pointerEvents = '';
  modal.classList.add('show');
}

function hide(kind, failed) {
  const box = BOXES[kind];
  const modal = byId(box.modal);
  const text = byId(box.text);
  if (!modal) return;
  modal.style.pointerEvents = 'none';
  const spinner = modal.querySelector('.progress-spinner');
  if (spinner) {
    spinner.classList.toggle('loading-fail', !!failed);
    spinner.classList.toggle('loading-blue', !failed);
  }
  const shown = () => parseInt(text?.textContent ?? '', 10) || 0;
  // Already at 100%: nothing left to run up; make sure it is closed.
  if (shown() >= 100) {
    modal.classList.remove('show');
    return;
  }
  const timer = setInterval(() => {
    const next = Math.min(100, shown() + 1);
    if (text) text.textContent = `${next}%`;
    if (next >= 100) {
      clearInterval(timer);
      modal.classList.remove('show');
    }
  }, PROGRESS_STEP_MS);
}

export const showUploadProgress = () => show('upload');
export const hideUploadProgress = (failed) => hide('upload', failed);
export const showDownloadProgress = () => show('download');
export const hideDownloadProgress = (failed) => hide('download', failed);
