// Where the design's file stands through saving, opening, failing and cancelling, and the
// window title each state gives, run with `node --test`.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import * as saving from '../js/save_state.js';

const EMPTY = '{"empty":true}';
const EDITED = '{"sofa":1}';
const LATER = '{"sofa":2}';
const handle = (name) => ({ name });
const domError = (name, message = '') => Object.assign(new Error(message), { name });

// The page's view of a state: what it puts in the title and whether it marks the design.
const shown = (state, text) => ({
  phase: saving.phase(state, text), title: saving.titleText(state, text), name: state.name,
});

test('a new design: untouched it keeps the plain title, once edited it is unsaved and unnamed', () => {
  const fresh = saving.unnamed(EMPTY);
  assert.deepEqual(shown(fresh, EMPTY), { phase: 'saved', title: '房间设计', name: null });
  assert.deepEqual(shown(fresh, EDITED), { phase: 'unsaved', title: '*未命名 — 房间设计', name: null });
  assert.equal(saving.needsChoice(fresh, false), true, 'no file yet: the save asks where');
});

test('a save that succeeds names the design after the file chosen and clears the mark', () => {
  const chosen = handle('卧室.kelvora');
  const writing = saving.started(saving.unnamed(EMPTY), EDITED);
  // While the write runs nothing claims the file: same title, no name.
  assert.deepEqual(shown(writing, EDITED), { phase: 'saving', title: '*未命名 — 房间设计', name: null });
  assert.throws(() => saving.started(writing, EDITED), /under way/);

  const done = saving.succeeded(writing, chosen.name, chosen);
  assert.deepEqual(shown(done, EDITED), { phase: 'saved', title: '卧室.kelvora — 房间设计', name: '卧室.kelvora' });
  assert.equal(done.handle, chosen);
  assert.equal(saving.needsChoice(done, false), false, 'Ctrl+S writes to it with no dialog');
  assert.equal(saving.needsChoice(done, true), true, 'Save As asks');
});

test('an edit made while the file is written stays unsaved afterwards', () => {
  const writing = saving.started(saving.opened('a.json', EMPTY, handle('a.json')), EDITED);
  const done = saving.succeeded(writing, 'a.json', writing.handle);
  assert.equal(done.saved, EDITED);
  assert.deepEqual(shown(done, LATER), { phase: 'unsaved', title: '*a.json — 房间设计', name: 'a.json' });
});

test('a failed save keeps the file, its handle and the unsaved mark, and says why', () => {
  const current = handle('a.json');
  const before = saving.opened('a.json', EMPTY, current);
  const after = saving.failed(saving.started(before, EDITED), saving.failureText(domError('QuotaExceededError')));
  assert.deepEqual(shown(after, EDITED), { phase: 'failed', title: '*a.json — 房间设计', name: 'a.json' });
  assert.equal(after.handle, current);
  assert.equal(after.saved, EMPTY);
  assert.equal(after.failure, '磁盘空间不足。');
  // The next save that succeeds forgets the failure.
  const retried = saving.succeeded(saving.started(after, EDITED), 'a.json', current);
  assert.deepEqual([saving.phase(retried, EDITED), retried.failure], ['saved', null]);
});

test('a cancelled dialog leaves everything as it was', () => {
  const states = [
    saving.unnamed(EMPTY),
    saving.opened('a.json', EMPTY, handle('a.json')),
    saving.failed(saving.opened('a.json', EMPTY), '磁盘空间不足。'),
  ];
  for (const before of states) {
    for (const text of [EMPTY, EDITED]) {
      const after = saving.cancelled(saving.started(before, text));
      assert.deepEqual(after, before);
      assert.deepEqual(shown(after, text), shown(before, text));
    }
  }
});

test('a name kept from before a reload without its handle asks on the next save', () => {
  const restored = saving.opened('卧室.kelvora', EMPTY);
  assert.equal(restored.handle, null);
  assert.equal(saving.needsChoice(restored, false), true);
  assert.equal(saving.titleText(restored, EMPTY), '卧室.kelvora — 房间设计');
  const found = saving.withHandle(restored, handle('卧室.kelvora'));
  assert.equal(saving.needsChoice(found, false), false);
});

test('failures read as their reason in Chinese; others pass on what they say', () => {
  const cases = [
    [domError('NoModificationAllowedError', 'read-only'), '文件或它所在的文件夹是只读的。'],
    [domError('QuotaExceededError', 'No space left on device'), '磁盘空间不足。'],
    [domError('NotFoundError'), '文件或它所在的文件夹已不存在。'],
    [domError('NotAllowedError'), '没有写入这个文件的权限。'],
    [domError('InvalidStateError', 'write: Input/output error'), 'write: Input/output error。'],
    [domError('UnknownError', 'Input/output error'), 'Input/output error。'],
    [new TypeError('bad chunk.'), 'bad chunk.'],
    [domError('UnknownError', ''), '未知错误。'],
    ['plain text', 'plain text。'],
  ];
  for (const [error, text] of cases) assert.equal(saving.failureText(error), text, String(error?.name ?? error));
  assert.equal(saving.failureMessage('a.json', '磁盘空间不足。'),
    '设计没有保存到“a.json”：磁盘空间不足。可以用“另存为”保存到别的位置。');
  assert.equal(saving.failureMessage(null, '没有写入这个文件的权限。'),
    '设计没有保存：没有写入这个文件的权限。可以用“另存为”保存到别的位置。');
});
