// Which file the design belongs to and where its saving stands, as plain values: the page
// keeps one of these and replaces it at each step, so that the title, the unsaved mark and
// "已保存" follow from what was really written, never from what was merely asked for.
//
// A state holds
//   name     the file's name as the file system gave it (null: no file yet),
//   handle   the file to write to without asking (null: the next save asks where),
//   saved    the text the file held when it was last written or read,
//   writing  the text of a save under way (null: none),
//   failure  why the last save failed, for the user (null: it did not).
// Whether the design is saved is the comparison of its text with `saved`.

export const APP_TITLE = '房间设计';
export const UNNAMED = '未命名';

export function unnamed(savedText) {
  return { name: null, handle: null, saved: savedText, writing: null, failure: null };
}

// A file read in, or a state brought back from web storage (then without a handle: handles
// do not outlast the run that granted them).
export function opened(name, text, handle = null) {
  return { name, handle, saved: text, writing: null, failure: null };
}

// The handle of the file at hand, found again after a reload.
export const withHandle = (state, handle) => ({ ...state, handle });

export const isDirty = (state, text) => text !== state.saved;

// 'saving' while a write is under way, else 'saved' when the design is as last written or
// read, 'failed' when it is not and the last save failed, 'unsaved' otherwise.
export function phase(state, text) {
  if (state.writing !== null) return 'saving';
  if (!isDirty(state, text)) return 'saved';
  return state.failure === null ? 'unsaved' : 'failed';
}

// Whether a save must ask for the file: always for 另存为, and whenever there is no file to
// write to.
export const needsChoice = (state, saveAs) => saveAs || state.handle === null;

export function started(state, text) {
  if (state.writing !== null) throw new Error('a save is already under way');
  return { ...state, writing: text };
}

// The write went through to the file the user chose (or the one at hand): from now on the
// design belongs to it, under the name the file system gave it.
export function succeeded(state, name, handle) {
  return { name, handle, saved: state.writing, writing: null, failure: null };
}

// Nothing was written: name, handle and saved text stay; the reason is kept to be shown.
export function failed(state, reason) {
  return { ...state, writing: null, failure: reason };
}

// The user closed the file dialog: as if nothing had been asked.
export function cancelled(state) {
  return { ...state, writing: null };
}

// The page title, which becomes the window title: the file's name, with a mark while the
// design differs from what the file holds. A new, untouched design keeps the plain title.
export function titleText(state, text) {
  const dirty = isDirty(state, text);
  if (state.name === null && !dirty) return APP_TITLE;
  return `${dirty ? '*' : ''}${state.name ?? UNNAMED} — ${APP_TITLE}`;
}

// Why a file could not be written, by the standard DOMException names whose meaning is
// certain; any other failure is told as the system words it.
const WRITE_FAILURES = {
  NotAllowedError: '没有写入这个文件的权限。',
  NoModificationAllowedError: '文件或它所在的文件夹是只读的。',
  QuotaExceededError: '磁盘空间不足。',
  NotFoundError: '文件或它所在的文件夹已不存在。',
};

export function failureText(error) {
  const known = WRITE_FAILURES[error?.name];
  if (known) return known;
  const said = typeof error?.message === 'string' ? error.message : String(error ?? '');
  if (!said) return '未知错误。';
  return /[。.!！?？]$/.test(said) ? said : `${said}。`;
}

export const failureMessage = (name, reason) =>
  `设计没有保存${name === null ? '' : `到“${name}”`}：${reason}可以用“另存为”保存到别的位置。`;
