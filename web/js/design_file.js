// Design files on disk through the standard File System Access API: the user picks a file in
// the app's own dialog once, and the page keeps its handle to write to it again without
// asking. Where the API is missing (a browser without it), the page falls back to a download
// and a file input, which can neither tell the name chosen nor write to a file again.

export const EXTENSION = '.kelvora';
// Design files have an extension of their own; those saved before it came still open.
export const DESIGN_TYPES = [{ description: '房间设计', accept: { 'application/json': [EXTENSION, '.json'] } }];

export const hasFileHandles = () => typeof globalThis.showSaveFilePicker === 'function'
  && typeof globalThis.showOpenFilePicker === 'function';

// The dialogs start in the folder of the file at hand, when there is one.
const near = (handle) => (handle ? { startIn: handle } : {});

// A closed dialog is an answer, not a failure: null.
async function unlessCancelled(pick) {
  try {
    return await pick();
  } catch (error) {
    if (error?.name === 'AbortError') return null;
    throw error;
  }
}

export function chooseToOpen(current) {
  return unlessCancelled(async () => {
    const [handle] = await globalThis.showOpenFilePicker({ types: DESIGN_TYPES, multiple: false, ...near(current) });
    return handle ?? null;
  });
}

export function chooseToSave(suggestedName, current, types = DESIGN_TYPES) {
  return unlessCancelled(() => globalThis.showSaveFilePicker({ suggestedName, types, ...near(current) }));
}

// Whether the page may write to the handle now; a handle found again after a reload may
// need the user's leave again, which is asked within the gesture that saves.
export async function mayWrite(handle) {
  if (typeof handle.queryPermission !== 'function') return true;
  const mode = { mode: 'readwrite' };
  try {
    if (await handle.queryPermission(mode) === 'granted') return true;
    return typeof handle.requestPermission === 'function' && await handle.requestPermission(mode) === 'granted';
  } catch {
    return false;
  }
}

// Replaces the file's content with the text (or a Blob's bytes). The file changes only when
// close() succeeds; after a failed write the stream is abandoned so that nothing
// half-written lands.
export async function writeText(handle, text) {
  const stream = await handle.createWritable();
  try {
    await stream.write(text);
  } catch (error) {
    await stream.abort().catch(() => {});
    throw error;
  }
  await stream.close();
}

// --- the handle across reloads -------------------------------------------------------------

// Handles are kept in IndexedDB, as browsers with this API allow. Where a handle does not
// survive structured cloning (in this app a handle lasts as long as the page that got it),
// only the file's name is kept, and the next save asks where.
const DB_NAME = 'kelvora.files';
const STORE = 'handles';
const CURRENT = 'current';

function inStore(mode, action) {
  return new Promise((resolve, reject) => {
    const request = indexedDB.open(DB_NAME, 1);
    request.onupgradeneeded = () => request.result.createObjectStore(STORE);
    request.onerror = () => reject(request.error);
    request.onsuccess = () => {
      const db = request.result;
      try {
        const transaction = db.transaction(STORE, mode);
        const step = action(transaction.objectStore(STORE));
        transaction.oncomplete = () => { db.close(); resolve(step.result); };
        transaction.onabort = () => { db.close(); reject(transaction.error); };
      } catch (error) {
        db.close();
        reject(error);
      }
    };
  });
}

const isHandle = (value) => typeof value?.createWritable === 'function';

function survivesCloning(handle) {
  try {
    return isHandle(structuredClone(handle));
  } catch {
    return false;
  }
}

export async function rememberHandle(handle) {
  if (typeof indexedDB === 'undefined') return;
  const kept = handle && survivesCloning(handle) ? handle : null;
  await inStore('readwrite', (store) => (kept ? store.put(kept, CURRENT) : store.delete(CURRENT))).catch(() => {});
}

// The kept handle when it names the file the page remembers, else null.
export async function recallHandle(name) {
  if (name === null || typeof indexedDB === 'undefined') return null;
  try {
    const handle = await inStore('readonly', (store) => store.get(CURRENT));
    return isHandle(handle) && handle.name === name ? handle : null;
  } catch {
    return null;
  }
}

// --- without the API -------------------------------------------------------------------------

let lastDownloadUrl = null;

export function download(name, text, type = 'application/json') {
  // The previous link's blob is released only now: its download may still be reading it.
  if (lastDownloadUrl) URL.revokeObjectURL(lastDownloadUrl);
  lastDownloadUrl = URL.createObjectURL(new Blob([text], { type }));
  const link = document.createElement('a');
  link.href = lastDownloadUrl;
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
}
