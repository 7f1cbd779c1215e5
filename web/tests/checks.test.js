// What a plan should not have: pieces through walls, blocked fronts, narrow walkways, tall
// pieces in front of windows; run with `node --test`.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import * as designs from '../js/design.js';
import * as checks from '../js/checks.js';

// The bedroom of the usability notes, 3.6 m by 4.2 m, with the pieces [kind, x, z,
// rotation, size changes] and the openings [type, wall, from].
function bedroom(pieces, openings = []) {
  const design = designs.newDesign();
  designs.setRoomSize(design, { width: 3.6, depth: 4.2 });
  for (const [type, wall, from] of openings) designs.updateOpening(design, designs.addOpening(design, type, wall), { from });
  for (const [kind, x, z, rotation = 0, size = {}] of pieces) {
    Object.assign(designs.addItem(design, kind), { x, z, rotation, ...size });
  }
  return design;
}

const texts = (design) => checks.findWarnings(design).map((warning) => warning.text);

test('a piece through a wall is named with the walls', () => {
  const cases = [
    [[['bed', 0, 0, 0, { width: 4 }]], ['双人床 穿过了西墙、东墙']],
    [[['wardrobe', -1.2, 1.8, 90]], ['衣柜 穿过了南墙']], // turned in its corner
    [[['wardrobe', -1.2, 1.8]], []],
    [[['rug', 1.5, 0]], ['地毯 穿过了东墙']],
  ];
  for (const [pieces, expected] of cases) {
    assert.deepEqual(texts(bedroom(pieces)).filter((text) => text.includes('穿过')), expected, JSON.stringify(pieces));
  }
  const [warning] = checks.findWarnings(bedroom([['bed', 0, 0, 0, { width: 4 }]]));
  assert.deepEqual(warning.marked.map(([, mark]) => mark), ['穿墙']);
});

test('the floor in front of wardrobes, dressers and doors, and what stands on it', () => {
  // The wardrobe against the north wall opens south: its front is z -1.5 to -0.9.
  const cases = [
    [[['chair', -0.5, -1.2]], ['椅子 挡住了衣柜的柜门']],
    [[['chair', -0.5, -0.65]], []], // just clear of it
    [[['rug', -0.5, -1.2]], []], // walked on
    [[['bedsideTable', 1.3, -0.3]], []],
  ];
  for (const [pieces, expected] of cases) {
    const design = bedroom([['wardrobe', -0.5, -1.8], ...pieces]);
    assert.deepEqual(texts(design).filter((text) => text.includes('柜门')), expected, JSON.stringify(pieces));
  }

  const design = bedroom([['wardrobe', -0.5, -1.8], ['chair', -0.5, -1.2], ['dresser', 1.575, 0, 90]],
    [['door', 'south', 0.2]]);
  const [wardrobe, chair, dresser] = design.items;
  const round = (corners) => corners.map(({ x, z }) => [Math.round(x * 100) / 100 + 0, Math.round(z * 100) / 100 + 0]);
  const zones = checks.clearanceZones(design);
  assert.deepEqual(zones.map((zone) => ({ ...zone, corners: round(zone.corners) })), [
    { pieceId: wardrobe.id, corners: [[-1.1, -1.5], [0.1, -1.5], [0.1, -0.9], [-1.1, -0.9]], blockedBy: [chair.id] },
    { pieceId: dresser.id, corners: [[1.35, -0.4], [1.35, 0.4], [0.85, 0.4], [0.85, -0.4]], blockedBy: [] },
    { openingId: design.openings[0].id, corners: [[-1.6, 1.2], [-0.7, 1.2], [-0.7, 2.1], [-1.6, 2.1]], blockedBy: [] },
  ]);

  // Turned to face the wall it stands against, a wardrobe cannot open at all.
  assert.deepEqual(texts(bedroom([['wardrobe', -0.5, -1.8, 180]])), ['衣柜 前面是墙，柜门打不开']);
});

test('walkways narrower than 60 cm are named, touching and wide ones are not', () => {
  // The bed against the north wall (its foot at z -0.05), the wardrobe's back `gap` from it.
  const beyond = (gap) => [['bed', 0, -1.075], ['wardrobe', 0, -0.05 + gap + 0.3]];
  const cases = [
    [beyond(0), [], 'touching'],
    [beyond(0.4), ['双人床 与 衣柜 之间的通道只有 40 厘米'], 'a 40 cm gap'],
    [beyond(0.59), ['双人床 与 衣柜 之间的通道只有 59 厘米'], 'just under 60'],
    [beyond(0.605), [], 'a 60.5 cm gap'],
    [[['bed', 0, -1.075], ['wardrobe', 1.2, 1.8, 180]], [], 'diagonal: they do not face each other'],
    [[['desk', -1.2, 1.8]], [], 'flush in a corner'],
    [[['desk', -1.0, 1.8]], ['书桌 与 西墙 之间的通道只有 20 厘米'], '20 cm from a wall'],
    [[['desk', 0, 1.8], ['chair', 0, 1.2]], [], 'a chair drawn up to the desk'],
    [[['bed', 0, -1.075], ['rug', 0, 0.6]], [], 'a rug'],
  ];
  for (const [pieces, expected, why] of cases) {
    assert.deepEqual(texts(bedroom(pieces)), expected, why);
  }
  const [warning] = checks.findWarnings(bedroom(beyond(0.4)));
  assert.equal(warning.marked.length, 2, 'both pieces are marked');
});

test('a tall piece in front of a window is named with the window', () => {
  // The window on the north wall from 1.2 m: x -0.6 to 0.6, sill at 90 cm.
  const cases = [
    [['wardrobe', 0, -1.8], ['衣柜 挡住了窗 1']],
    [['bookcase', 0.9, -1.925], ['书柜 挡住了窗 1']], // a corner of it
    [['bookcase', 1.2, -1.925], []], // beside the window
    [['bookcase', 0, -0.5], []], // well out in the room
    [['desk', 0, -1.8], []], // low: under the sill
    [['wardrobe', 0, -1.8, 0, { height: 0.85 }], []], // cut down below the sill
  ];
  for (const [piece, expected] of cases) {
    const found = texts(bedroom([piece], [['window', 'north', 1.2]])).filter((text) => text.includes('窗'));
    assert.deepEqual(found, expected, JSON.stringify(piece));
  }
});

test('new pieces go where they leave no narrow walkway and block no front or window', () => {
  const design = designs.newDesign();
  designs.setRoomSize(design, { width: 4.5, depth: 4 });
  designs.addOpening(design, 'door', 'north');
  designs.updateOpening(design, designs.addOpening(design, 'window', 'north'), { from: 3 });
  for (const kind of ['sofa', 'bed', 'table', 'wardrobe', 'bookcase', 'dresser']) {
    designs.addItem(design, kind, (item) => checks.placementCost(design, item));
  }
  assert.deepEqual(texts(design), []);
  assert.deepEqual(designs.findConflicts(design), { overlaps: [], blocked: [] });
});
