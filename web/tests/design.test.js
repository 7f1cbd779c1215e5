// The design model, its file format, undo/redo and the assistant's conversation, run with
// `node --test`.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import * as designs from '../js/design.js';
import { History } from '../js/history.js';
import { buildRequest, turnsToSend } from '../js/conversation.js';

const ROOM = { width: 6, depth: 5, height: 2.6 };
const saved = (version, items, extra = {}) =>
  JSON.stringify({ format: 'kelvora-room', version, room: ROOM, items, ...extra });
const oldSofa = { kind: 'sofa', name: '沙发', x: 1.5, z: -0.5, rotation: 90 };
const sofa = { ...oldSofa, width: 2.1, depth: 0.95, height: 0.8 };
const door = { type: 'door', wall: 'north', from: 0.5, width: 0.9, height: 2.1, sill: 0 };
const files = (design) => JSON.parse(designs.serializeDesign(design));

test('a file of either version opens; the old one gives pieces their usual size', () => {
  const current = designs.parseDesign(saved(2, [sofa, { ...sofa, kind: 'plant', name: ' 绿植 ', rotation: -90 }],
    { openings: [door] }));
  assert.deepEqual(files(current), {
    format: 'kelvora-room', version: 2, room: ROOM, openings: [door],
    items: [sofa, { ...sofa, kind: 'plant', name: '绿植', rotation: 270 }],
  });
  const old = designs.parseDesign(saved(1, [oldSofa]));
  assert.deepEqual(files(old), {
    format: 'kelvora-room', version: 2, room: ROOM, openings: [],
    items: [{ ...oldSofa, width: 2.0, depth: 0.9, height: 0.85 }],
  });
});

test('a piece keeps its own colour through the file; its kind\'s colour is no colour of its own', () => {
  const rug = { kind: 'rug', name: '地毯', x: 0, z: 0, rotation: 0, width: 2, depth: 1.4, height: 0.02 };
  const design = designs.parseDesign(saved(2, [{ ...sofa, color: '#A0B1C2' }, rug], { openings: [] }));
  assert.deepEqual(files(design).items, [{ ...sofa, color: '#a0b1c2' }, rug]);
  const [painted, plain] = design.items;
  assert.equal(designs.itemColor(plain), '#b5675a');
  designs.setItemColor(plain, '#336699');
  designs.setItemColor(painted, '#5B7FA6'); // the sofa's own
  assert.deepEqual(files(design).items, [sofa, { ...rug, color: '#336699' }]);
  assert.throws(() => designs.setItemColor(plain, 'blue'), /颜色无效/);
  assert.equal(plain.color, '#336699');
});

test('files that are not a complete design are refused with the reason', () => {
  const cases = [
    ['', '不是有效的 JSON'],
    ['{"format": "kelvora-room", "items": [', '不是有效的 JSON'],
    ['[]', '不是房间设计文件'],
    ['null', '不是房间设计文件'],
    ['{"name": "shopping list", "items": []}', '不是房间设计文件'],
    [saved(3, []), '不支持的设计文件版本（3）'],
    [saved('2', []), '不支持的设计文件版本（"2"）'],
    [JSON.stringify({ format: 'kelvora-room', room: ROOM, items: [] }), '不支持的设计文件版本（无）'],
    [saved(2, [], { openings: [], room: { width: 6, depth: 5 } }), '房间尺寸无效'],
    [saved(2, [], { openings: [], room: { width: 1.99, depth: 5, height: 2.6 } }), '房间尺寸无效'],
    [saved(1, [], { room: { width: 6, depth: 5, height: 6.1 } }), '房间尺寸无效'],
    [saved(2, [], { room: { width: '6', depth: 5, height: 2.6 } }), '房间尺寸无效'],
    [saved(2, []), '家具或门窗列表无效'], // a current file without its openings
    [saved(1, {}), '家具或门窗列表无效'],
    [saved(2, [], { openings: [{ ...door, wall: 'up' }] }), '第 1 个门窗'],
    [saved(2, [], { openings: [door, { ...door, type: 'hatch' }] }), '第 2 个门窗'],
    [saved(2, [], { openings: [{ ...door, from: 5.2 }] }), '第 1 个门窗'], // runs past the corner
    [saved(2, [], { openings: [{ ...door, height: 2.7 }] }), '第 1 个门窗'],
    [saved(2, [], { openings: [{ ...door, sill: null }] }), '第 1 个门窗'],
    [saved(2, [sofa, { ...sofa, kind: 'piano' }], { openings: [] }), '第 2 件家具'],
    [saved(2, [{ ...sofa, kind: 'toString' }], { openings: [] }), '第 1 件家具'],
    [saved(2, [{ ...sofa, name: '   ' }], { openings: [] }), '第 1 件家具'],
    [saved(2, [{ ...sofa, name: 'x'.repeat(41) }], { openings: [] }), '第 1 件家具'],
    [saved(2, [{ ...sofa, x: 3.01 }], { openings: [] }), '第 1 件家具'],
    [saved(2, [{ ...sofa, z: '0' }], { openings: [] }), '第 1 件家具'],
    [saved(2, [{ ...sofa, rotation: null }], { openings: [] }), '第 1 件家具'],
    [saved(2, [{ ...sofa, width: 0 }], { openings: [] }), '第 1 件家具'],
    [saved(2, [oldSofa], { openings: [] }), '第 1 件家具'], // a current file needs sizes
    [saved(2, [{ ...sofa, color: 'red' }], { openings: [] }), '第 1 件家具'],
    [saved(2, [{ ...sofa, color: '#12345' }], { openings: [] }), '第 1 件家具'],
    [saved(2, [{ ...sofa, height: 0.005 }], { openings: [] }), '第 1 件家具'],
    [saved(1, ['sofa']), '第 1 件家具'],
  ];
  for (const [text, reason] of cases) {
    assert.throws(() => designs.parseDesign(text), (error) => {
      assert.ok(error instanceof designs.DesignError, text);
      assert.match(error.message, new RegExp(`^无法打开：.*${reason.replace(/[()]/g, '\\$&')}`), text);
      return true;
    });
  }
});

test('the room keeps to its bounds and keeps pieces, doors and windows inside', () => {
  const design = designs.newDesign();
  const bed = designs.addItem(design, 'bed');
  designs.moveItem(design, bed, 10, 10);
  const window = designs.addOpening(design, 'window', 'north');
  designs.updateOpening(design, window, { from: 4.8 });
  const refusals = [
    [{ width: 1.99 }, '房间宽度应在 200–3000 厘米之间'],
    [{ depth: 30.01 }, '房间进深应在 200–3000 厘米之间'],
    [{ height: 6.5 }, '房间层高应在 200–600 厘米之间'],
    [{ width: Number.NaN }, '房间宽度'],
    [{ height: '3' }, '房间层高'],
  ];
  for (const [size, message] of refusals) {
    assert.throws(() => designs.setRoomSize(design, size), { message: new RegExp(message) });
    assert.deepEqual(design.room, ROOM, 'unchanged after a refusal');
  }
  designs.setRoomSize(design, { width: 3, depth: 2.5, height: 2 });
  assert.deepEqual(design.room, { width: 3, depth: 2.5, height: 2 });
  assert.deepEqual([bed.x, bed.z], [0.7, 0.225], 'the bed moved back inside, flush with the walls');
  assert.deepEqual([window.from, window.width, window.sill], [1.8, 1.2, 0.8], 'the window kept on the wall and under the ceiling');
});

test('doors and windows stay on their wall and under the ceiling', () => {
  const design = designs.newDesign();
  const opening = designs.addOpening(design, 'door', 'east');
  assert.deepEqual(opening, { id: opening.id, type: 'door', wall: 'east', from: 2.05, width: 0.9, height: 2.1, sill: 0 });
  const refusals = [
    [{ wall: 'roof' }, '没有这面墙'],
    [{ width: 5.1 }, '宽度应在 30–500 厘米之间'],
    [{ from: 4.2 }, '离墙角距离应在 0–410 厘米之间'],
    [{ sill: 0.6 }, '离地高度应在 0–50 厘米之间'],
    [{ height: 0.2 }, '高度应在 30–260 厘米之间'],
  ];
  for (const [changes, message] of refusals) {
    assert.throws(() => designs.updateOpening(design, opening, changes), { message: new RegExp(message) });
  }
  assert.equal(opening.from, 2.05, 'unchanged after refusals');
  designs.updateOpening(design, opening, { wall: 'north', from: 5.1 });
  assert.deepEqual([opening.wall, opening.from], ['north', 5.1]);
});

test('pieces stay between the walls, turned or not, and resizing checks its bounds', () => {
  const design = designs.newDesign(); // 6 m by 5 m
  const item = designs.addItem(design, 'sofa'); // 2.0 m by 0.9 m
  designs.moveItem(design, item, 10, -10);
  assert.deepEqual([item.x, item.z], [2, -2.05]);
  designs.rotateItem(design, item, 90);
  assert.deepEqual([item.x, item.z, item.rotation], [2, -2.05, 90], 'turned about its own centre');
  designs.rotateItem(design, item, -135);
  assert.equal(item.rotation, 315);
  designs.rotateItem(design, item, 45);
  designs.resizeItem(design, item, { width: 3 });
  assert.deepEqual([item.width, item.x, item.z], [3, 1.5, -2.05], 'a wider sofa is pushed off the east wall');
  assert.throws(() => designs.resizeItem(design, item, { depth: 0.05 }), { message: /进深应在 10–1000 厘米之间/ });
  assert.throws(() => designs.resizeItem(design, item, { height: Infinity }), { message: /高度/ });
  assert.deepEqual([item.width, item.depth, item.height], [3, 0.9, 0.85]);
  assert.throws(() => designs.renameItem(item, ' \t'), /名称不能为空/);
  assert.throws(() => designs.renameItem(item, '长'.repeat(41)), /名称太长/);
  designs.renameItem(item, '  窗边沙发 ');
  assert.equal(item.name, '窗边沙发');
});

test('overlaps and pieces in a door\'s way are found; touching is not overlapping', () => {
  const design = designs.newDesign();
  const place = (kind, x, z, rotation = 0) => {
    const item = designs.addItem(design, kind);
    Object.assign(item, { x, z, rotation });
    return item;
  };
  const table = place('table', 0, 0); // 1.4 by 0.8
  const touching = place('chair', 0.925, 0); // 0.45 wide: its edge at 0.7
  const overlapping = place('chair', 0, 0.6);
  const turned = place('bookcase', -1.2, 0, 45); // its corner stops 2 cm short of the table
  const turnedIn = place('bookcase', -1.1, 0, 45);
  const door = designs.addOpening(design, 'door', 'west'); // swing: x -3..-2.1, z -0.45..0.45
  const byDoor = place('plant', -2.5, 1.0); // 0.5 wide: from z 0.75, touching the next
  const inDoor = place('plant', -2.5, 0.5); // up to z 0.75
  const { overlaps, blocked } = designs.findConflicts(design);
  assert.deepEqual(overlaps, [[table.id, overlapping.id], [table.id, turnedIn.id], [turned.id, turnedIn.id]]);
  assert.deepEqual(blocked, [[inDoor.id, door.id]]);
  assert.ok(touching && byDoor);
});

test('new pieces go to free floor space against the walls, never onto another or a door', () => {
  const design = designs.newDesign();
  designs.setRoomSize(design, { width: 4.5, depth: 4 });
  const sofa = designs.addItem(design, 'sofa');
  assert.deepEqual([sofa.x, sofa.z, sofa.rotation], [0, -1.55, 0], 'the first against the north wall, in its middle');
  designs.addOpening(design, 'door', 'south'); // its swing: x -0.45..0.45, z 1.1..2
  const added = ['bed', 'table', 'wardrobe', 'bookcase', 'chair', 'chair'].map((kind) => designs.addItem(design, kind));
  assert.deepEqual(designs.findConflicts(design), { overlaps: [], blocked: [] });
  for (const item of [sofa, ...added]) {
    const { x, z } = item;
    const turned = item.rotation % 180 === 90;
    const [hx, hz] = turned ? [item.depth / 2, item.width / 2] : [item.width / 2, item.depth / 2];
    assert.ok(Math.abs(x) + hx <= 2.25 && Math.abs(z) + hz <= 2, `${item.kind} inside`);
  }
  // Once the floor is full, a new piece goes to the centre and shows as overlapping.
  let extra;
  for (let i = 0; i < 10 && designs.findConflicts(design).overlaps.length === 0; i++) {
    extra = designs.addItem(design, 'bed');
  }
  assert.deepEqual([extra.x, extra.z], [0, 0]);
  assert.ok(designs.findConflicts(design).overlaps.some((pair) => pair.includes(extra.id)));
});

test('every kind of change is undone and redone, in order; a new change drops the redo', () => {
  const history = new History();
  let design = designs.newDesign();
  const snapshots = [files(design)];
  const steps = [
    ['添加', (d) => designs.addItem(d, 'sofa')],
    ['添加', (d) => designs.addItem(d, 'chair')],
    ['移动', (d) => designs.moveItem(d, d.items[0], 1, 1)],
    ['旋转', (d) => designs.rotateItem(d, d.items[0], 45)],
    ['改尺寸', (d) => designs.resizeItem(d, d.items[1], { width: 0.6 })],
    ['重命名', (d) => designs.renameItem(d.items[1], '餐椅')],
    ['删除', (d) => designs.removeItem(d, d.items[0].id)],
    ['房间', (d) => designs.setRoomSize(d, { width: 4, height: 3 })],
    ['添加门', (d) => designs.addOpening(d, 'door', 'west')],
    ['改门', (d) => designs.updateOpening(d, d.openings[0], { from: 0.2 })],
    ['删除门', (d) => designs.removeOpening(d, d.openings[0].id)],
  ];
  for (const [label, step] of steps) {
    assert.ok(history.change(design, label, () => step(design)), label);
    snapshots.push(files(design));
  }
  // Opening a file replaces the whole design; it is one more change.
  const opened = designs.parseDesign(saved(1, [oldSofa]));
  assert.ok(history.record(design, opened, '打开'));
  design = opened;
  snapshots.push(files(design));

  for (let i = snapshots.length - 2; i >= 0; i--) {
    design = history.undo(design);
    assert.deepEqual(files(design), snapshots[i], `undo to ${i}`);
  }
  assert.equal(history.undo(design), null, 'nothing more to undo');
  for (let i = 1; i < snapshots.length; i++) {
    design = history.redo(design);
    assert.deepEqual(files(design), snapshots[i], `redo to ${i}`);
  }
  assert.equal(history.redo(design), null);

  design = history.undo(history.undo(design));
  assert.equal(history.redoLabel, '删除门');
  history.change(design, '添加', () => designs.addItem(design, 'plant'));
  assert.equal(history.redo(design), null, 'a new change drops what could be redone');
  assert.equal(history.undoLabel, '添加');
});

test('changes that change nothing or are refused leave no undo step', () => {
  const history = new History();
  const design = designs.newDesign();
  const item = designs.addItem(design, 'sofa');
  assert.equal(history.change(design, '移动', () => designs.moveItem(design, item, item.x, item.z)), false);
  assert.throws(() => history.change(design, '改尺寸', () => designs.resizeItem(design, item, { width: -1 })));
  assert.equal(history.undoLabel, null);
  assert.equal(item.width, 2);
});

test('the conversation sends the newest whole turns that fit the bound', () => {
  const turn = (n, size) => ({ question: `问${n}`.padEnd(size, '。'), answer: `答${n}`.padEnd(size, '。') });
  const turns = [turn(1, 50), turn(2, 30), turn(3, 10)];
  assert.equal(turnsToSend([], 100), 0);
  assert.equal(turnsToSend(turns, 80), 2); // 20 + 60 fit; the first turn's 100 more do not
  assert.equal(turnsToSend(turns, 79), 1);
  assert.equal(turnsToSend(turns, 19), 0);
  assert.equal(turnsToSend(turns, 1000), 3);

  const body = JSON.parse(buildRequest({ model: 'm', question: '现在呢？', turns, design: { unit: 'm' }, limit: 80 }));
  assert.equal(body.model, 'm');
  assert.equal(body.stream, false);
  assert.deepEqual(body.messages.slice(2).map((m) => [m.role, m.content[0] + m.content[1]]), [
    ['user', '问2'], ['assistant', '答2'], ['user', '问3'], ['assistant', '答3'], ['user', '现在'],
  ]);
  assert.match(body.messages[1].content, /单位为米[^]*\{"unit":"m"\}$/);
  const bare = JSON.parse(buildRequest({ model: 'm', question: 'q' }));
  assert.deepEqual(bare.messages.map((m) => m.role), ['system', 'user']);
});

test('the design told to the assistant has sizes, positions and conflicts in metres', () => {
  const design = designs.parseDesign(saved(2, [sofa, { ...sofa, name: '沙发二' }], { openings: [door] }));
  const told = designs.describeDesign(design);
  assert.equal(told.unit, 'm');
  assert.deepEqual(told.items[0], { name: '沙发', kind: '沙发', x: 1.5, z: -0.5, rotation: 90, width: 2.1, depth: 0.95, height: 0.8 });
  assert.deepEqual(told.openings, [{ name: '门 1', wall: '北墙', fromCorner: 0.5, corner: '西端', width: 0.9, height: 2.1, sill: 0 }]);
  assert.deepEqual(told.overlaps, [['沙发', '沙发二']]);
  assert.deepEqual(told.blockingDoors, []);
});

test('a saved file\'s name keeps no folder parts and ends in .json', () => {
  const cases = [
    ['我的客厅', '我的客厅.json'],
    ['  客厅.JSON ', '客厅.JSON'],
    ['../../etc/passwd', 'etcpasswd.json'],
    ['a\\b\u0000c\n', 'abc.json'],
    ['...', '房间设计.json'],
    ['', '房间设计.json'],
  ];
  for (const [typed, name] of cases) assert.equal(designs.fileNameFor(typed), name, typed);
});

test('every kind of the catalogue is added, saved and opened again as it was', async () => {
  const { CATALOG, KINDS, ROOMS } = await import('../js/catalog.js');
  assert.deepEqual(new Set(KINDS.map((kind) => CATALOG[kind].room)), new Set(Object.keys(ROOMS)));
  const design = designs.newDesign();
  designs.setRoomSize(design, { width: 30, depth: 30 });
  for (const kind of KINDS) designs.addItem(design, kind);
  assert.deepEqual(designs.findConflicts(design).overlaps, []);
  const text = designs.serializeDesign(design);
  assert.equal(designs.serializeDesign(designs.parseDesign(text)), text);
});
