// The floor plan's distances and the sizes it is drawn, exported and printed at, run with
// `node --test`.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { corners, nearestNeighbour, piecesInside, wallDistances } from '../js/plan_geometry.js';
import { MARGIN_PX, exportSize, fitScale, printScale, scaleBarLength, viewBox } from '../js/plan_scale.js';
import { PlanView } from '../js/plan_view.js';

// The bedroom of the issue: 3.6 m wide, 4.2 m deep.
const room = { width: 3.6, depth: 4.2, height: 2.6 };
const piece = (id, x, z, width, depth, rotation = 0) => ({ id, kind: 'desk', name: id, x, z, rotation, width, depth, height: 0.75 });
const near = (actual, expected, what) => assert.ok(Math.abs(actual - expected) < 1e-9, `${what}: ${actual} ≠ ${expected}`);
const nearPoint = (actual, expected, what) => {
  near(actual.x, expected.x, `${what} x`);
  near(actual.z, expected.z, `${what} z`);
};

test('a piece turns clockwise seen from above, about its own centre', () => {
  // A 2 m × 1 m piece at (1, 0.5) turned a quarter: its first corner (west-north before the
  // turn) goes to the north-east.
  const [first] = corners(piece('a', 1, 0.5, 2, 1, 90));
  nearPoint(first, { x: 1.5, z: -0.5 }, 'corner');
  const turned = corners(piece('a', 1, 0.5, 2, 1, 90));
  nearPoint({ x: turned.reduce((s, p) => s + p.x, 0) / 4, z: turned.reduce((s, p) => s + p.z, 0) / 4 },
    { x: 1, z: 0.5 }, 'centre');
});

test('distances to the four walls are measured from the side facing each wall', () => {
  const cases = [
    // A bed 160 × 200, headboard against the north wall, 50 cm from the west wall.
    ['square to the walls', piece('bed', -0.5, -1.1, 1.6, 2.0),
      { north: 0, south: 2.2, west: 0.5, east: 1.5 }, { x: -0.5, z: -0.1 }, { x: -0.5, z: 2.1 }],
    // The same turned a quarter: width and depth swap sides.
    ['turned a quarter', piece('bed', 0, 0, 1.6, 2.0, 90),
      { north: 1.3, south: 1.3, west: 0.8, east: 0.8 }, { x: 0, z: 0.8 }, { x: 0, z: 2.1 }],
    // Turned 45°: the nearest corner measures, the line runs from it.
    ['turned 45°', piece('box', 0, 0, Math.SQRT2, Math.SQRT2, 45),
      { north: 1.1, south: 1.1, west: 0.8, east: 0.8 }, { x: 0, z: 1 }, { x: 0, z: 2.1 }],
    // A piece longer than the room runs into both walls: the distances say by how much.
    ['through the walls', piece('long', 0, 0, 4.0, 2.0),
      { north: 1.1, south: 1.1, west: -0.2, east: -0.2 }, { x: 0, z: 1 }, { x: 0, z: 2.1 }],
  ];
  for (const [what, item, expected, southFrom, southTo] of cases) {
    const sides = wallDistances({ room }, item);
    for (const side of ['north', 'south', 'west', 'east']) near(sides[side].distance, expected[side], `${what}: ${side}`);
    nearPoint(sides.south.from, southFrom, `${what}: south line start`);
    nearPoint(sides.south.to, southTo, `${what}: south line end`);
  }
});

test('the nearest neighbour is measured across the shortest gap, in the middle of facing sides', () => {
  const desk = piece('desk', 0, 0, 1.2, 0.6);
  const cases = [
    // A chair 30 cm south of the desk, off to one side: the line runs across the part of the
    // two sides that face each other.
    ['facing sides', [piece('chair', 0.5, 0.825, 0.45, 0.45)], 'chair', 0.3, { x: 0.4375, z: 0.3 }, { x: 0.4375, z: 0.6 }],
    // The nearer of two: a wardrobe 80 cm to the west, a bookcase 50 cm to the east.
    ['the nearer of two', [piece('wardrobe', -1.7, 0, 0.6, 1.2), piece('bookcase', 1.275, 0, 0.35, 1.0)],
      'bookcase', 0.5, { x: 0.6, z: 0 }, { x: 1.1, z: 0 }],
    // A corner-on neighbour, turned 45°: the gap runs from its corner straight to the side.
    ['corner to side', [piece('plant', 0, -0.3 - 0.2 - Math.SQRT2 / 4, 0.5, 0.5, 45)], 'plant', 0.2,
      { x: 0, z: -0.3 }, { x: 0, z: -0.5 }],
    // Touching or overlapping: no gap and no line.
    ['touching', [piece('chair', 0, 0.525, 0.45, 0.45)], 'chair', 0, null, null],
    ['overlapping', [piece('chair', 0.2, 0.1, 0.45, 0.45)], 'chair', 0, null, null],
  ];
  for (const [what, others, id, distance, from, to] of cases) {
    const found = nearestNeighbour({ room, items: [desk, ...others] }, desk);
    assert.equal(found.id, id, what);
    near(found.distance, distance, `${what}: distance`);
    if (from) {
      nearPoint(found.from, from, `${what}: from`);
      nearPoint(found.to, to, `${what}: to`);
    } else {
      assert.equal(found.from, null, what);
    }
  }
  assert.equal(nearestNeighbour({ room, items: [desk] }, desk), null, 'alone in the room');
});

test('a rubber band takes the pieces wholly inside it, drawn in either direction', () => {
  const design = { room, items: [piece('a', 0, 0, 1, 1), piece('b', 1, 1, 0.4, 0.4), piece('c', 1, 1, 0.4, 0.4, 45)] };
  assert.deepEqual(piecesInside(design, { x: -0.5, z: -0.5 }, { x: 1.2, z: 1.2 }), ['a', 'b']);
  assert.deepEqual(piecesInside(design, { x: 1.3, z: 1.3 }, { x: -0.4, z: -0.4 }), ['b', 'c']);
  assert.deepEqual(piecesInside(design, { x: 0, z: 0 }, { x: 0.1, z: 0.1 }), []);
});

test('the plan fits its pane, with the margin around the walls in pixels', () => {
  // 3.8 × 4.4 m with the walls, in a 600 × 500 pane: the height decides.
  const pxPerCm = fitScale(room, 600, 500);
  near(pxPerCm, (500 - 2 * MARGIN_PX) / 440, 'scale');
  const box = viewBox(room, pxPerCm);
  near(box.height * pxPerCm, 500, 'box height in pixels');
  assert.ok(box.width * pxPerCm <= 600, 'fits the width');
  near(box.x + box.width / 2, 0, 'centred across');
  near(box.y + box.height / 2, 0, 'centred down');
});

test('an exported picture is 2 pixels to the centimetre, smaller only for a very large room', () => {
  const cases = [
    [room, { pxPerCm: 2, width: 760 + 2 * MARGIN_PX, height: 880 + 2 * MARGIN_PX }],
    [{ width: 2, depth: 2, height: 2.6 }, { pxPerCm: 2, width: 440 + 2 * MARGIN_PX, height: 440 + 2 * MARGIN_PX }],
    [{ width: 30, depth: 10, height: 2.6 }, { pxPerCm: (4096 - 2 * MARGIN_PX) / 3020, width: 4096, height: 1458 }],
  ];
  for (const [r, expected] of cases) {
    const size = exportSize(r);
    near(size.pxPerCm, expected.pxPerCm, `${r.width} m scale`);
    assert.deepEqual([size.width, size.height], [expected.width, expected.height], `${r.width} m size`);
    // The drawing's viewBox at that scale is exactly the picture.
    const box = viewBox(r, size.pxPerCm);
    assert.ok(Math.abs(box.width * size.pxPerCm - size.width) < 0.5 && Math.abs(box.height * size.pxPerCm - size.height) < 0.5);
  }
});

test('on A4 the plan is printed at the largest usual scale that fits', () => {
  const cases = [
    [room, 25], // 3.8 m of width at 1:20 would be 190 mm, the whole printable width
    [{ width: 2, depth: 2, height: 2.6 }, 20],
    [{ width: 6, depth: 5, height: 2.6 }, 50],
    [{ width: 30, depth: 30, height: 2.6 }, 200],
  ];
  for (const [r, ratio] of cases) {
    const scale = printScale(r);
    assert.equal(scale.ratio, ratio, `${r.width} × ${r.depth}`);
    near(scale.pxPerCm, (10 / ratio) * (96 / 25.4), 'pixels to the centimetre');
  }
  assert.deepEqual([2, 1, 0.5, 0.1, 0.01].map(scaleBarLength), [20, 50, 100, 500, 1000]);
});

test('a press on the plan leaves the field being typed in before it selects what was pressed', () => {
  // Just enough of a document for the pane: the press is what is looked at, not the drawing.
  globalThis.ResizeObserver ??= class { observe() {} };
  globalThis.DOMPoint ??= class { constructor(x, y) { Object.assign(this, { x, y }); } matrixTransform() { return this; } };
  const steps = [];
  const document = { activeElement: { blur: () => steps.push('field left') } };
  const element = () => ({
    ownerDocument: document, listeners: {}, classList: { add() {} }, setAttribute() {}, append() {},
    addEventListener(type, listener) { this.listeners[type] = listener; },
    setPointerCapture() {}, getScreenCTM: () => ({ inverse: () => null }),
  });
  document.createElementNS = element;
  const plan = new PlanView(element(), {
    getSelection: () => [], select: ([id]) => steps.push(`selected ${id}`), dragStart: () => steps.push('drag'),
  });
  plan.design = { room, openings: [], items: [piece('desk', 0, 0, 1.2, 0.6)] };
  plan.pxPerCm = 1;
  plan.svg.listeners.pointerdown({
    button: 0, clientX: 0, clientY: 0, pointerId: 1, preventDefault() {},
    target: { closest: () => ({ dataset: { id: 'desk' } }) },
  });
  assert.deepEqual(steps, ['field left', 'selected desk', 'drag']);
});
