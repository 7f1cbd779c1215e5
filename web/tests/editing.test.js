// Editing several pieces at once: choosing them, moving, turning and deleting them as one
// undo step, runs of arrow presses, and copies through the clipboard.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import * as designs from '../js/design.js';
import { History } from '../js/history.js';
import * as selection from '../js/selection.js';
import * as clipboard from '../js/piece_clipboard.js';

// A 4 m × 3 m room with a bed against the west wall, a chair and a desk.
function bedroom() {
  const design = designs.parseDesign(JSON.stringify({
    format: 'kelvora-room', version: 2, room: { width: 4, depth: 3, height: 2.6 }, openings: [],
    items: [
      { kind: 'bed', name: '双人床', x: -1.2, z: 0, rotation: 0, width: 1.6, depth: 2.05, height: 0.9 },
      { kind: 'chair', name: '椅子', x: 1, z: 1, rotation: 90, width: 0.45, depth: 0.45, height: 0.92 },
      { kind: 'desk', name: '书桌', x: 1, z: -1, rotation: 0, width: 1.2, depth: 0.6, height: 0.75 },
    ],
  }));
  const [bed, chair, desk] = design.items;
  return { design, bed, chair, desk };
}
const places = (design) => design.items.map(({ name, x, z, rotation }) => [name, x, z, rotation]);

test('clicks with and without Shift/Ctrl, ranges in list order, pieces gone', () => {
  const { design, bed, chair, desk } = bedroom();
  const cases = [
    [[], [bed.id], {}, [bed.id]],
    [[bed.id], [chair.id], {}, [chair.id]],
    [[bed.id], [chair.id], { add: true }, [bed.id, chair.id]],
    [[bed.id, chair.id], [bed.id], { add: true }, [chair.id]],
    [[bed.id], [], {}, []],
    [[bed.id], [], { add: true }, [bed.id]],
    [[], [desk.id, desk.id], {}, [desk.id]],
  ];
  for (const [current, ids, options, expected] of cases) {
    assert.deepEqual(selection.choose(current, ids, options), expected, JSON.stringify([current, ids, options]));
  }
  assert.deepEqual(selection.range(design, bed.id, desk.id), [bed.id, chair.id, desk.id]);
  assert.deepEqual(selection.range(design, desk.id, chair.id), [desk.id, chair.id]);
  assert.deepEqual(selection.range(design, 'gone', chair.id), [chair.id]);
  designs.removeItem(design, chair.id);
  assert.deepEqual(selection.prune([bed.id, chair.id, desk.id], design), [bed.id, desk.id]);
});

test('a selection moves, turns and goes as one undo step each', () => {
  const { design, bed, chair, desk } = bedroom();
  const history = new History();
  const before = places(design);
  const items = [bed, chair];
  history.change(design, `移动${selection.subject(items)}`, () => selection.moveTogether(design, items, 0.3, 0.2));
  assert.deepEqual(places(design).slice(0, 2), [['双人床', -0.9, 0.2, 0], ['椅子', 1.3, 1.2, 90]]);
  history.change(design, '旋转', () => selection.rotateEach(design, items, 90));
  history.change(design, '删除', () => selection.removeAll(design, items));
  assert.deepEqual(design.items.map((item) => item.id), [desk.id]);
  assert.equal(history.undoLabel, '删除');
  let current = design;
  for (let i = 0; i < 3; i++) current = history.undo(current);
  assert.deepEqual(places(current), before);
  assert.equal(history.undo(current), null);
});

test('a group pushed into a wall stops as a whole and keeps its arrangement', () => {
  const { design, bed, chair } = bedroom();
  // The bed is 0.8 m from its centre to the west wall at x = -2; it can go 0.0 m further.
  selection.moveTogether(design, [bed, chair], -0.5, 0);
  assert.deepEqual([bed.x, chair.x], [-1.2, 1]);
  selection.moveTogether(design, [bed, chair], 0.5, 0);
  assert.deepEqual([bed.x, chair.x], [-0.7, 1.5]);
  // Northwards the bed (half depth 1.025) stops first, at z = -0.475, flush; the chair goes as far.
  selection.moveTogether(design, [bed, chair], 0, -0.5);
  assert.deepEqual([bed.z, chair.z], [-0.475, 0.525]);
});

test('consecutive presses on the same pieces are one step; anything between ends the run', () => {
  const { design, bed, chair } = bedroom();
  const history = new History();
  const press = (items, dx) => history.change(design, `移动${selection.subject(items)}`,
    () => selection.moveTogether(design, items, dx, 0), `arrows:${items.map((item) => item.id)}`);
  press([chair], -0.1);
  press([chair], -0.1);
  press([chair], -0.1);
  assert.equal(history.past.length, 1);
  assert.equal(chair.x, 0.7);
  press([bed, chair], 0.1); // other pieces: a step of its own
  history.change(design, '重命名', () => designs.renameItem(chair, '餐椅'));
  press([bed, chair], 0.1); // after something else: a new step
  assert.equal(history.past.length, 4);

  let current = history.undo(design);
  current = history.undo(current);
  current = history.undo(current);
  assert.equal(designs.findItem(current, chair.id).x, 0.7);
  // Pressing again after an undo does not fold into the step before the undone ones.
  const item = designs.findItem(current, chair.id);
  history.change(current, '移动椅子', () => selection.moveTogether(current, [item], 0.1, 0), `arrows:${chair.id}`);
  assert.equal(history.past.length, 2);
  const undone = history.undo(current);
  assert.equal(designs.findItem(undone, chair.id).x, 0.7);
  // The first run still undoes in one step, back to where the chair started.
  assert.equal(designs.findItem(history.undo(undone), chair.id).x, 1);
});

test('a room made smaller and the pieces it pushed in come back with one undo', () => {
  const { design } = bedroom();
  const history = new History();
  const before = places(design);
  history.change(design, '改变房间尺寸', () => designs.setRoomSize(design, { width: 2.4 }));
  assert.notDeepEqual(places(design), before);
  const restored = history.undo(design);
  assert.deepEqual(places(restored), before);
  assert.equal(restored.room.width, 4);
});

test('copies come back from the clipboard text as new pieces set off their originals', () => {
  const { design, bed, chair, desk } = bedroom();
  const text = clipboard.writePieces(design, [chair, desk]);
  const copies = clipboard.readPieces(design, text);
  assert.deepEqual(copies.map(({ name, x, z, rotation }) => [name, x, z, rotation]),
    [['椅子', 1, 1, 90], ['书桌', 1, -1, 0]]);
  assert.ok(copies.every((piece) => ![bed.id, chair.id, desk.id].includes(piece.id)));
  clipboard.placeCopies(design, copies);
  assert.deepEqual(copies.map(({ x, z }) => [x, z]), [[1.2, 1.2], [1.2, -0.8]]);
  clipboard.addCopies(design, copies);
  // Pasting again does not put the next copies onto the first ones.
  const again = clipboard.readPieces(design, text);
  clipboard.placeCopies(design, again);
  assert.deepEqual(again.map(({ x, z }) => [x, z]), [[0.8, 1.2], [0.8, -0.8]]);
  clipboard.addCopies(design, again);
  // A copy of the bed, against the west wall and as far north as it goes, still lands
  // off it, to the south-east, and the desk is not copied onto anything.
  designs.moveItem(design, bed, -2, -2);
  const [bedCopy] = clipboard.readPieces(design, clipboard.writePieces(design, [bed]));
  clipboard.placeCopies(design, [bedCopy]);
  assert.deepEqual([bed.x, bed.z, bedCopy.x, bedCopy.z], [-1.2, -0.475, -1, -0.275]);

  // Pieces cut and pasted land where they were.
  const cut = clipboard.writePieces(design, [bed]);
  designs.removeItem(design, bed.id);
  const back = clipboard.readPieces(design, cut);
  clipboard.placeCopies(design, back);
  assert.deepEqual([back[0].x, back[0].z], [-1.2, -0.475]);
});

test('a paste into a smaller room keeps the pieces inside; other clipboard texts are refused or ignored', () => {
  const { design, bed } = bedroom();
  const text = clipboard.writePieces(design, [bed]);
  designs.setRoomSize(design, { width: 2, depth: 2.2 });
  const [copy] = clipboard.readPieces(design, text);
  assert.deepEqual([copy.x, copy.z], [-0.2, 0]);

  assert.equal(clipboard.readPieces(design, 'a note about sofas'), null);
  assert.equal(clipboard.readPieces(design, '{"format": "something-else"}'), null);
  const broken = (items) => JSON.stringify({ format: 'kelvora-pieces', items });
  for (const text of [broken([]), broken('bed'), broken([{ kind: 'spaceship', name: 'x', x: 0, z: 0, rotation: 0,
    width: 1, depth: 1, height: 1 }]), broken([{ ...JSON.parse(clipboard.writePieces(design, [bed])).items[0], width: 99 }])]) {
    assert.throws(() => clipboard.readPieces(design, text), (error) => error instanceof designs.DesignError
      && error.message === '剪贴板上的家具数据无效，没有粘贴。', text);
  }
});
