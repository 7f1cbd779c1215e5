// The 2D plan: the room seen from above as an SVG drawing in centimetres, with the walls and
// their doors and windows, the pieces as outlines with their names, the room's dimensions,
// and for the one selected piece its distances to the walls and to the nearest piece. Pieces
// are selected and dragged here as in the 3D view, through the same handlers; a drag on the
// empty floor draws a rubber band. The same drawing is exported and printed.
import { CATALOG, WALLS } from './catalog.js';
import { WALL_THICKNESS, nearestNeighbour, piecesInside, wallDistances } from './plan_geometry.js';
import { fitScale, scaleBarLength, viewBox } from './plan_scale.js';

const SVG = 'http://www.w3.org/2000/svg';
const T = WALL_THICKNESS * 100;
const CLICK_SLOP_PX = 5;
const FONT = '"Noto Sans CJK SC", "Noto Sans SC", sans-serif';
const COLORS = {
  background: '#ffffff', floor: '#f4ecdf', grid: '#e6dccb', wall: '#3d4650', glass: '#bcdcf2',
  door: '#8a6a4a', dimension: '#5d6975', distance: '#2f6fa8', neighbour: '#7a4fa6',
  selected: '#ff8c1a', conflict: '#d63a2a', zone: 'rgba(47, 111, 168, 0.12)', blockedZone: 'rgba(214, 58, 42, 0.18)',
};

const cm = (m) => m * 100;
const roundCm = (m) => Math.round(m * 100);
// A colour as the catalogue gives it (0xRRGGBB) or as CSS text.
const cssColor = (color) => (typeof color === 'number' ? `#${color.toString(16).padStart(6, '0')}` : color);

function add(parent, name, attributes = {}, text = null) {
  const node = parent.ownerDocument.createElementNS(SVG, name);
  for (const [key, value] of Object.entries(attributes)) node.setAttribute(key, String(value));
  if (text !== null) node.textContent = text;
  parent.append(node);
  return node;
}

const pointsText = (points) => points.map((p) => `${p.x},${p.z}`).join(' ');

// Where a wall runs: its start corner on the inner face, the direction along it and the one
// into the room (centimetres). Distances along a wall count from its start corner.
function wallFrame(room, side) {
  const W = cm(room.width);
  const D = cm(room.depth);
  return {
    north: { origin: { x: -W / 2, z: -D / 2 }, along: { x: 1, z: 0 }, inward: { x: 0, z: 1 }, from: -T, to: W + T },
    south: { origin: { x: -W / 2, z: D / 2 }, along: { x: 1, z: 0 }, inward: { x: 0, z: -1 }, from: -T, to: W + T },
    west: { origin: { x: -W / 2, z: -D / 2 }, along: { x: 0, z: 1 }, inward: { x: 1, z: 0 }, from: 0, to: D },
    east: { origin: { x: W / 2, z: -D / 2 }, along: { x: 0, z: 1 }, inward: { x: -1, z: 0 }, from: 0, to: D },
  }[side];
}

const at = (frame, a, c) => ({
  x: frame.origin.x + frame.along.x * a + frame.inward.x * c,
  z: frame.origin.z + frame.along.z * a + frame.inward.z * c,
});

// A dimension line from a to b (centimetres) with end ticks and its length's text along it.
function dimension(layer, a, b, text, color, px) {
  const g = add(layer, 'g', { stroke: color, fill: color });
  add(g, 'line', { x1: a.x, y1: a.z, x2: b.x, y2: b.z, 'stroke-width': px(1) });
  const length = Math.hypot(b.x - a.x, b.z - a.z) || 1;
  const n = { x: (-(b.z - a.z) / length) * px(5), z: ((b.x - a.x) / length) * px(5) };
  for (const end of [a, b]) {
    add(g, 'line', { x1: end.x - n.x, y1: end.z - n.z, x2: end.x + n.x, y2: end.z + n.z, 'stroke-width': px(1) });
  }
  // Text reads left to right or bottom to top, beside the line's middle.
  let angle = (Math.atan2(b.z - a.z, b.x - a.x) * 180) / Math.PI;
  if (angle > 90) angle -= 180;
  if (angle <= -90) angle += 180;
  const mid = { x: (a.x + b.x) / 2, z: (a.z + b.z) / 2 };
  add(g, 'text', {
    x: 0, y: -px(4), transform: `translate(${mid.x} ${mid.z}) rotate(${angle})`, 'text-anchor': 'middle',
    'font-size': px(12), stroke: COLORS.background, 'stroke-width': px(3), 'paint-order': 'stroke',
  }, text);
}

function drawWalls(layer, design) {
  for (const side of Object.keys(WALLS)) {
    const frame = wallFrame(design.room, side);
    const openings = design.openings.filter((o) => o.wall === side)
      .map((o) => ({ ...o, a: cm(o.from), b: cm(o.from + o.width) }))
      .sort((p, q) => p.a - q.a);
    let start = frame.from;
    const band = (a, b) => {
      if (b - a < 0.01) return;
      add(layer, 'polygon', { points: pointsText([at(frame, a, 0), at(frame, b, 0), at(frame, b, -T), at(frame, a, -T)]), fill: COLORS.wall });
    };
    for (const o of openings) {
      band(start, o.a);
      if (o.type === 'window') {
        add(layer, 'polygon', {
          points: pointsText([at(frame, o.a, 0), at(frame, o.b, 0), at(frame, o.b, -T), at(frame, o.a, -T)]),
          fill: COLORS.glass, stroke: COLORS.wall, 'stroke-width': T / 12,
        });
        const [m1, m2] = [at(frame, o.a, -T / 2), at(frame, o.b, -T / 2)];
        add(layer, 'line', { x1: m1.x, y1: m1.z, x2: m2.x, y2: m2.z, stroke: COLORS.wall, 'stroke-width': T / 12 });
      } else {
        // The leaf open into the room, hinged at the door's start end, and its swing.
        const width = o.b - o.a;
        const hinge = at(frame, o.a, 0);
        const open = at(frame, o.a, width);
        const swing = [];
        for (let i = 0; i <= 24; i++) {
          const t = (i / 24) * (Math.PI / 2);
          swing.push(at(frame, o.a + width * Math.cos(t), width * Math.sin(t)));
        }
        add(layer, 'polyline', { points: pointsText(swing), fill: 'none', stroke: COLORS.door, 'stroke-width': T / 10, 'stroke-dasharray': `${T / 3} ${T / 4}` });
        add(layer, 'line', { x1: hinge.x, y1: hinge.z, x2: open.x, y2: open.z, stroke: COLORS.door, 'stroke-width': T / 3 });
      }
      start = Math.max(start, o.b);
    }
    band(start, frame.to);
  }
}

function drawPiece(layer, item, { selected, conflicted }, px) {
  const kind = CATALOG[item.kind];
  const color = cssColor(item.color ?? kind?.color ?? 0x8a8a8a);
  const w = cm(item.width);
  const d = cm(item.depth);
  const g = add(layer, 'g', {
    'data-id': item.id, class: 'piece', transform: `translate(${cm(item.x)} ${cm(item.z)}) rotate(${item.rotation})`,
  });
  add(g, 'rect', {
    x: -w / 2, y: -d / 2, width: w, height: d, fill: color, 'fill-opacity': 0.35,
    stroke: conflicted ? COLORS.conflict : color, 'stroke-width': px(conflicted ? 2 : 1.5),
  });
  // Its back (a bed's headboard, a sofa's back, a wardrobe's rear), so the way it faces shows.
  add(g, 'rect', { x: -w / 2, y: -d / 2, width: w, height: Math.min(d * 0.12, 10), fill: color, 'fill-opacity': 0.8 });
  if (selected) {
    const m = px(4);
    add(g, 'rect', {
      x: -w / 2 - m, y: -d / 2 - m, width: w + 2 * m, height: d + 2 * m,
      fill: 'none', stroke: COLORS.selected, 'stroke-width': px(2.5),
    });
  }
}

function drawRoomDimensions(layer, room, px) {
  const W = cm(room.width);
  const D = cm(room.depth);
  const out = T + px(22);
  dimension(layer, { x: -W / 2, z: -D / 2 - out }, { x: W / 2, z: -D / 2 - out }, `${Math.round(W)}`, COLORS.dimension, px);
  dimension(layer, { x: -W / 2 - out, z: D / 2 }, { x: -W / 2 - out, z: -D / 2 }, `${Math.round(D)}`, COLORS.dimension, px);
}

// The selected piece's clear distances to the walls and its nearest neighbour.
function drawDistances(layer, design, item, px) {
  for (const side of Object.keys(WALLS)) {
    const { distance, from, to } = wallDistances(design, item)[side];
    if (distance < 0.005) continue;
    dimension(layer, { x: cm(from.x), z: cm(from.z) }, { x: cm(to.x), z: cm(to.z) }, `${roundCm(distance)}`, COLORS.distance, px);
  }
  const nearest = nearestNeighbour(design, item);
  if (nearest?.from && nearest.distance >= 0.005) {
    dimension(layer, { x: cm(nearest.from.x), z: cm(nearest.from.z) }, { x: cm(nearest.to.x), z: cm(nearest.to.z) },
      `${roundCm(nearest.distance)}`, COLORS.neighbour, px);
  }
}

// The distances as a sentence, for the line under the plan and for screen readers.
export function distancesText(design, item) {
  if (!item) return '';
  const sides = wallDistances(design, item);
  const parts = Object.keys(WALLS).map((side) => `距${WALLS[side].label} ${roundCm(Math.max(0, sides[side].distance))}`);
  const nearest = nearestNeighbour(design, item);
  const other = nearest && design.items.find((piece) => piece.id === nearest.id);
  if (other) parts.push(nearest.distance < 0.005 ? `贴着${other.name}` : `距${other.name} ${roundCm(nearest.distance)}`);
  return `${item.name}：${parts.join('，')}（厘米）`;
}

// Draws the whole plan into an <svg> at a scale (pixels to the centimetre): for the pane,
// an exported picture and print alike. zones: [{corners: [{x, z}], blockedBy: [ids]}].
export function drawPlan(svg, design, { pxPerCm, selection = [], conflicted = new Set(), zones = [] }) {
  const px = (n) => n / pxPerCm;
  const box = viewBox(design.room, pxPerCm);
  const W = cm(design.room.width);
  const D = cm(design.room.depth);
  svg.setAttribute('viewBox', `${box.x} ${box.y} ${box.width} ${box.height}`);
  svg.setAttribute('font-family', FONT);
  svg.replaceChildren();
  add(svg, 'rect', { x: box.x, y: box.y, width: box.width, height: box.height, fill: COLORS.background });
  add(svg, 'rect', { x: -W / 2, y: -D / 2, width: W, height: D, fill: COLORS.floor, class: 'floor' });
  const grid = add(svg, 'g', { stroke: COLORS.grid, 'stroke-width': px(1) });
  for (let x = -W / 2 + 50; x < W / 2 - 1; x += 50) add(grid, 'line', { x1: x, y1: -D / 2, x2: x, y2: D / 2 });
  for (let z = -D / 2 + 50; z < D / 2 - 1; z += 50) add(grid, 'line', { x1: -W / 2, y1: z, x2: W / 2, y2: z });

  const zoneLayer = add(svg, 'g', { class: 'zones' });
  for (const zone of zones) {
    add(zoneLayer, 'polygon', {
      points: pointsText(zone.corners.map((p) => ({ x: cm(p.x), z: cm(p.z) }))),
      fill: zone.blockedBy?.length ? COLORS.blockedZone : COLORS.zone,
      stroke: zone.blockedBy?.length ? COLORS.conflict : COLORS.distance, 'stroke-width': px(1), 'stroke-dasharray': `${px(4)} ${px(3)}`,
    });
  }
  drawWalls(add(svg, 'g', { class: 'walls' }), design);

  const pieces = add(svg, 'g', { class: 'pieces' });
  for (const item of design.items) {
    drawPiece(pieces, item, { selected: selection.includes(item.id), conflicted: conflicted.has(item.id) }, px);
  }
  const names = add(svg, 'g', {
    'font-size': px(11), 'text-anchor': 'middle', 'dominant-baseline': 'central', fill: '#26313b',
    stroke: COLORS.background, 'stroke-width': px(2.5), 'paint-order': 'stroke', 'pointer-events': 'none',
  });
  for (const item of design.items) add(names, 'text', { x: cm(item.x), y: cm(item.z) }, item.name);

  const measures = add(svg, 'g', { class: 'dimensions', 'pointer-events': 'none' });
  drawRoomDimensions(measures, design.room, px);
  const chosen = selection.length === 1 ? design.items.find((item) => item.id === selection[0]) : null;
  if (chosen) drawDistances(measures, design, chosen, px);

  // The scale bar and the unit in the margin below the room, north beside its north-east corner.
  const bar = scaleBarLength(pxPerCm);
  const y = D / 2 + T + px(30);
  const x0 = -W / 2 - T;
  const legend = add(svg, 'g', { fill: COLORS.dimension, 'font-size': px(11), class: 'legend' });
  add(legend, 'rect', { x: x0, y, width: bar / 2, height: px(5), fill: COLORS.dimension });
  add(legend, 'rect', { x: x0 + bar / 2, y, width: bar / 2, height: px(5), fill: COLORS.background, stroke: COLORS.dimension, 'stroke-width': px(1) });
  add(legend, 'text', { x: x0 + bar + px(6), y: y + px(5) }, `${bar >= 100 ? `${bar / 100} 米` : `${bar} 厘米`}　尺寸单位：厘米`);
  add(legend, 'text', { x: W / 2 + T + px(6), y: -D / 2 - T, 'font-weight': 'bold' }, '北↑');
}

// The plan in its pane. handlers: getSelection() → ids, select(ids, {add}), and dragStart(id),
// drag(id, x, z, free), dragEnd(id) as the 3D view calls them.
export class PlanView {
  constructor(host, handlers) {
    this.host = host;
    this.handlers = handlers;
    this.design = null;
    this.conflicted = new Set();
    this.zones = [];
    this.svg = host.ownerDocument.createElementNS(SVG, 'svg');
    this.svg.classList.add('plan');
    this.svg.setAttribute('role', 'img');
    this.svg.setAttribute('aria-label', '房间平面图');
    host.append(this.svg);
    this.svg.addEventListener('pointerdown', (e) => this.onPointerDown(e));
    this.svg.addEventListener('pointermove', (e) => this.onPointerMove(e));
    this.svg.addEventListener('pointerup', (e) => this.onPointerUp(e));
    this.svg.addEventListener('pointercancel', (e) => this.onPointerUp(e));
    new ResizeObserver(() => this.redraw()).observe(host);
  }

  // conflicted: ids of pieces in each other's or a door's way.
  show(design, conflicted) {
    this.design = design;
    this.conflicted = conflicted;
    this.redraw();
  }

  // A piece moved while dragging (the design is changed in place).
  place() {
    this.redraw();
  }

  // Floor a piece or a door needs kept clear, drawn under the pieces.
  drawClearanceZones(zones) {
    this.zones = zones ?? [];
    this.redraw();
  }

  // Draws at most once a frame, and only while the pane is on screen.
  redraw() {
    if (this.pending) return;
    this.pending = true;
    requestAnimationFrame(() => {
      this.pending = false;
      this.draw();
    });
  }

  draw() {
    const { clientWidth: w, clientHeight: h } = this.host;
    if (!this.design || w === 0 || h === 0) return;
    this.pxPerCm = fitScale(this.design.room, w, h);
    drawPlan(this.svg, this.design, {
      pxPerCm: this.pxPerCm, selection: this.handlers.getSelection(), conflicted: this.conflicted, zones: this.zones,
    });
    if (this.band) this.drawBand();
  }

  floorPoint(event) {
    const point = new DOMPoint(event.clientX, event.clientY).matrixTransform(this.svg.getScreenCTM().inverse());
    return { x: point.x / 100, z: point.y / 100 };
  }

  onPointerDown(event) {
    if (event.button !== 0 || !this.design || !this.pxPerCm) return;
    // No text selection or image drag, and so no change of focus either: a field being typed
    // in is left here (which enters its value for the piece it was typed for), as with a
    // click anywhere else, so that the keys then act on what was clicked.
    event.preventDefault();
    this.host.ownerDocument.activeElement?.blur();
    const id = event.target.closest?.('[data-id]')?.dataset.id;
    const add = event.shiftKey || event.ctrlKey || event.metaKey;
    const point = this.floorPoint(event);
    this.svg.setPointerCapture(event.pointerId);
    const item = id && this.design.items.find((piece) => piece.id === id);
    if (item && add) {
      this.handlers.select([id], { add: true });
    } else if (item) {
      if (!this.handlers.getSelection().includes(id)) this.handlers.select([id], { add: false });
      this.drag = { id, dx: item.x - point.x, dz: item.z - point.z, x: event.clientX, y: event.clientY, moved: false };
      this.handlers.dragStart(id);
    } else {
      this.band = { start: point, end: point, x: event.clientX, y: event.clientY, add, moved: false };
    }
  }

  onPointerMove(event) {
    if (this.drag) {
      // A click is no move: the piece stays exactly where it was, off the grid or not.
      this.drag.moved ||= event.clientX !== this.drag.x || event.clientY !== this.drag.y;
      if (!this.drag.moved) return;
      const point = this.floorPoint(event);
      this.handlers.drag(this.drag.id, point.x + this.drag.dx, point.z + this.drag.dz, event.shiftKey);
    } else if (this.band) {
      this.band.end = this.floorPoint(event);
      this.band.moved ||= Math.hypot(event.clientX - this.band.x, event.clientY - this.band.y) >= CLICK_SLOP_PX;
      if (this.band.moved) this.drawBand();
    }
  }

  onPointerUp(event) {
    if (this.drag) {
      this.onPointerMove(event); // the last moves may have been merged into the release
      const { id } = this.drag;
      this.drag = null;
      this.handlers.dragEnd(id);
    } else if (this.band) {
      this.onPointerMove(event);
      const { start, end, add, moved } = this.band;
      this.band = null;
      this.bandRect?.remove();
      this.bandRect = null;
      if (moved) this.handlers.select(piecesInside(this.design, start, end), { add });
      else if (!add) this.handlers.select([], { add: false });
    }
  }

  drawBand() {
    const { start, end } = this.band;
    if (!this.bandRect?.isConnected) {
      this.bandRect = add(this.svg, 'rect', {
        class: 'band', fill: 'rgba(47, 111, 168, 0.1)', stroke: COLORS.distance,
        'stroke-width': 1 / this.pxPerCm, 'stroke-dasharray': `${4 / this.pxPerCm} ${3 / this.pxPerCm}`,
      });
    }
    const set = (key, value) => this.bandRect.setAttribute(key, String(value));
    set('x', cm(Math.min(start.x, end.x)));
    set('y', cm(Math.min(start.z, end.z)));
    set('width', cm(Math.abs(end.x - start.x)));
    set('height', cm(Math.abs(end.z - start.z)));
  }
}
