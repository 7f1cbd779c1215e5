// Placing pieces precisely: typed distances from a wall, snapping, turning, resizing at a
// wall, run with `node --test`.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import * as designs from '../js/design.js';
import * as placing from '../js/placement.js';

// The bedroom of the usability notes: 3.6 m by 4.2 m.
function bedroom(...pieces) {
  const design = designs.newDesign();
  designs.setRoomSize(design, { width: 3.6, depth: 4.2 });
  for (const [kind, x, z, rotation = 0, size = {}] of pieces) {
    const item = designs.addItem(design, kind);
    Object.assign(item, { x, z, rotation, ...size });
  }
  return design;
}

const near = (actual, expected, message) => assert.ok(Math.abs(actual - expected) < 1e-6, `${message}: ${actual} ≠ ${expected}`);

test('a typed distance puts the near edge that far from the wall, turned or not', () => {
  const cases = [
    // wall, distance, rotation, expected [x, z] (the wardrobe is 120 by 60, from (0, 0))
    ['west', 0, 0, [-1.2, 0]],
    ['east', 0.3, 0, [0.9, 0]],
    ['north', 0, 90, [0, -1.5]],
    ['south', 0.25, 90, [0, 1.25]],
    ['west', 0.1, 90, [-1.4, 0]],
    ['north', 0.5, 180, [0, -1.3]],
    ['west', 0, 45, [-1.163, 0]], // half its diagonal box is 63.64 cm: the millimetre inside

  ];
  for (const [wall, distance, rotation, [x, z]] of cases) {
    const design = bedroom(['wardrobe', 0, 0, rotation]);
    const [item] = design.items;
    placing.placeFromWall(design, item, wall, distance);
    const label = `${wall} ${distance} at ${rotation}°`;
    near(item.x, x, `${label} x`);
    near(item.z, z, `${label} z`);
    assert.ok(Math.abs(placing.wallDistance(design, item, wall) - distance) < 0.001, `${label} read back`);
  }
});

test('a distance that does not fit is refused and moves nothing', () => {
  const design = bedroom(['wardrobe', 0.3, 0.4], ['bed', 0, 0, 0, { width: 4 }]);
  const [wardrobe, bed] = design.items;
  const refusals = [
    [wardrobe, 'east', 2.45, /距东墙应在 0–240 厘米之间/],
    [wardrobe, 'north', -0.1, /距北墙应在 0–360 厘米之间/],
    [wardrobe, 'west', Number.NaN, /距西墙/],
    [wardrobe, 'up', 0, /没有这面墙/],
    [bed, 'west', 0, /双人床比房间还大，放不下/],
  ];
  for (const [item, wall, distance, message] of refusals) {
    assert.throws(() => placing.placeFromWall(design, item, wall, distance), message);
  }
  assert.deepEqual([wardrobe.x, wardrobe.z], [0.3, 0.4]);
});

test('the position fields measure from the nearer wall until one is chosen', () => {
  const design = bedroom(['wardrobe', -1.2, 1.8], ['desk', 0.5, -0.2]);
  const [wardrobe, desk] = design.items;
  assert.deepEqual([placing.nearerWall(design, wardrobe, 'x'), placing.nearerWall(design, wardrobe, 'z')], ['west', 'south']);
  assert.deepEqual([placing.nearerWall(design, desk, 'x'), placing.nearerWall(design, desk, 'z')], ['east', 'north']);
  near(placing.wallDistance(design, desk, 'east'), 0.7, 'desk to the east wall');
});

test('an edge near a wall or a neighbour snaps onto it, on each axis', () => {
  // The bed against the north wall, from x -0.8 to 0.8 and z -2.1 to -0.05; the bedside
  // table is 45 by 40.
  const design = bedroom(['bed', 0, -1.075], ['bedsideTable', 1.5, 1.5]);
  const table = design.items[1];
  const cases = [
    // dragged to, comes to rest at, why
    [[-1.085, -1.85], [-1.025, -1.9], 'against the bed\'s side and the north wall'],
    [[1.07, -1.9], [1.025, -1.9], 'against the bed\'s other side'],
    [[-1.2, 0.5], [-1.2, 0.5], 'nothing within 10 cm'],
    [[-1.52, 0.5], [-1.575, 0.5], 'the west wall, 5.5 cm away'],
    [[-1.1, -0.2], [-1.025, -0.25], 'the bed\'s side and, 5 cm off, its foot line'],
    [[0.3, 0.2], [0.3, 0.15], 'touching the bed\'s foot'],
  ];
  for (const [[x, z], expected, why] of cases) {
    const at = placing.snapPosition(design, table, x, z);
    near(at.x, expected[0], `${why} x`);
    near(at.z, expected[1], `${why} z`);
  }
});

test('a step by the keys snaps only forwards along the way it went', () => {
  const design = bedroom(['bedsideTable', -1.575, 0.5]); // against the west wall
  const [table] = design.items;
  const step = (dx, dz) => placing.snapPosition(design, table, table.x + dx, table.z + dz, { from: table });
  const cases = [
    [[0.1, 0], [-1.475, 0.5], 'away from the wall: not pulled back'],
    [[0, 0.1], [-1.575, 0.6], 'along the wall: the other axis stays'],
  ];
  for (const [[dx, dz], [x, z], why] of cases) {
    const at = step(dx, dz);
    near(at.x, x, `${why} x`);
    near(at.z, z, `${why} z`);
  }
  Object.assign(table, { x: -1.425 }); // 15 cm off the wall
  near(step(-0.1, 0).x, -1.575, 'towards the wall: the last 5 cm snap');
  near(step(0.1, 0).x, -1.325, 'away from it: a plain step');
});

test('turning is about the piece\'s own centre and never drifts', () => {
  const design = bedroom(['wardrobe', -1.2, 1.8]); // in the south-west corner
  const [wardrobe] = design.items;
  for (const [step, count] of [[90, 4], [-90, 4], [45, 8], [30, 12]]) {
    for (let i = 0; i < count; i++) {
      designs.rotateItem(design, wardrobe, step);
      assert.deepEqual([wardrobe.x, wardrobe.z], [-1.2, 1.8], `centre after ${i + 1} turns of ${step}°`);
    }
    assert.equal(wardrobe.rotation, 0, `${count} turns of ${step}°`);
  }
  designs.rotateItem(design, wardrobe, 90);
  const box = placing.boxOf(wardrobe);
  assert.deepEqual([box.maxX - box.minX, box.maxZ - box.minZ].map((v) => Math.round(v * 100)), [60, 120],
    'the footprint is the turned rectangle');

  placing.turnTo(design, wardrobe, 33.3);
  for (let i = 0; i < 4; i++) designs.rotateItem(design, wardrobe, 90);
  assert.equal(wardrobe.rotation, 33.3, 'a typed angle and four quarter turns');
  placing.turnTo(design, wardrobe, -90);
  assert.equal(wardrobe.rotation, 270);
  assert.throws(() => placing.turnTo(design, wardrobe, Number.NaN), /旋转角度/);
  assert.deepEqual([wardrobe.x, wardrobe.z, wardrobe.rotation], [-1.2, 1.8, 270]);
});

test('resizing keeps a piece against the wall it stood against', () => {
  const cases = [
    // piece [kind, x, z, rotation], change, expected [x, z], why
    [['bed', 0, -1.075], { depth: 2 }, [0, -1.1], 'the headboard stays at the north wall'],
    [['bed', 0, 1.075], { depth: 2.2 }, [0, 1], 'a longer bed grows away from the south wall'],
    [['bed', -1, -1.075], { width: 1.8 }, [-0.9, -1.075], 'a wider bed in the north-west corner keeps both walls'],
    [['wardrobe', 1.5, 0, 90], { width: 1.5 }, [1.5, 0], 'turned against the east wall: it grows along it'],
    [['wardrobe', 1.5, 0, 90], { depth: 0.5 }, [1.55, 0], 'turned against the east wall: shallower, still there'],
    [['bed', 0, 0], { depth: 2 }, [0, 0], 'against no wall: the centre stays'],
    [['bed', 0, -1.07], { depth: 2 }, [0, -1.1], 'half a centimetre off (an older file) counts as against'],
    [['desk', 0, 0, 0, { width: 3.6 }], { width: 3 }, [0, 0], 'as wide as the room: the centre stays'],
  ];
  for (const [[kind, x, z, rotation = 0, size = {}], change, [ex, ez], why] of cases) {
    const design = bedroom([kind, x, z, rotation, size]);
    const [item] = design.items;
    placing.resizeAtWalls(design, item, change);
    near(item.x, ex, `${why} x`);
    near(item.z, ez, `${why} z`);
  }
  const design = bedroom(['bed', 0, -1.075]);
  assert.throws(() => placing.resizeAtWalls(design, design.items[0], { depth: 0 }), /进深应在/);
  assert.deepEqual([design.items[0].depth, design.items[0].z], [2.05, -1.075]);
});
