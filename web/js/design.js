// The room design: the model the page edits (room, doors and windows, furniture), the
// rules that keep it sensible, the JSON file it saves and opens (this version and the one
// before), and the checks that keep a malformed or foreign file from replacing the design
// in progress. All lengths are metres.
import { CATALOG, OPENINGS, WALLS } from './catalog.js';

export const FORMAT = 'kelvora-room';
export const VERSION = 2;
export const MAX_NAME_LENGTH = 40;

// [min, max] in metres.
export const LIMITS = {
  roomWidth: [2, 30],
  roomDepth: [2, 30],
  roomHeight: [2, 6],
  itemSize: [0.1, 10],
  itemHeight: [0.01, 10], // a rug is a centimetre or two
  openingWidth: [0.3, 6],
  openingHeight: [0.3, 6],
};
// Two footprints closer than this count as touching, not overlapping.
const OVERLAP_SLACK = 0.005;
const GRID = 0.1;
// How many free spots a new piece's placement weighs before it takes the best of them.
const COST_TRIES = 300;

// A refusal whose message is meant for the user as it stands.
export class DesignError extends Error {}

let lastId = 0;
const newId = (prefix) => `${prefix}-${++lastId}`;
const round = (v) => Math.round(v * 100) / 100 + 0; // centimetres; + 0 turns -0 into 0
// Positions are kept to the millimetre, so that a piece of any whole-centimetre size can
// stand flush against a wall or its neighbour.
const roundPosition = (v) => Math.round(v * 1000) / 1000 + 0;
const clamp = (v, min, max) => Math.min(Math.max(v, min), max);
const cm = (m) => Math.round(m * 100);

export function newDesign() {
  return { room: { width: 6, depth: 5, height: 2.6 }, openings: [], items: [] };
}

// --- checks of what the user types -------------------------------------------------------

// The name a piece may be given: trimmed, not empty, not overlong.
export function checkName(text) {
  const name = String(text).trim();
  if (name.length === 0) throw new DesignError('名称不能为空。');
  if (name.length > MAX_NAME_LENGTH) throw new DesignError(`名称太长，最多 ${MAX_NAME_LENGTH} 个字。`);
  return name;
}

// A length the user typed, in metres, within [min, max]; the message names the field.
export function checkLength(value, [min, max], what) {
  if (typeof value !== 'number' || !Number.isFinite(value) || value < min - 1e-9 || value > max + 1e-9) {
    throw new DesignError(`${what}应在 ${cm(min)}–${cm(max)} 厘米之间。`);
  }
  return round(value);
}

// --- room ----------------------------------------------------------------------------------

// Changes the room's size; furniture, doors and windows are kept inside the new walls.
export function setRoomSize(design, { width = design.room.width, depth = design.room.depth, height = design.room.height }) {
  const room = {
    width: checkLength(width, LIMITS.roomWidth, '房间宽度'),
    depth: checkLength(depth, LIMITS.roomDepth, '房间进深'),
    height: checkLength(height, LIMITS.roomHeight, '房间层高'),
  };
  design.room = room;
  for (const opening of design.openings) fitOpening(design, opening);
  for (const item of design.items) moveItem(design, item, item.x, item.z);
}

export const wallLength = (design, wall) => (WALLS[wall].along === 'x' ? design.room.width : design.room.depth);

// --- doors and windows ---------------------------------------------------------------------

function fitOpening(design, opening) {
  const length = wallLength(design, opening.wall);
  opening.width = round(Math.min(opening.width, length));
  opening.height = round(Math.min(opening.height, design.room.height));
  opening.sill = round(clamp(opening.sill, 0, design.room.height - opening.height));
  opening.from = round(clamp(opening.from, 0, length - opening.width));
}

// A new door or window in the middle of a wall.
export function addOpening(design, type, wall) {
  const { width, height, sill } = OPENINGS[type];
  const opening = { id: newId(type), type, wall, from: 0, width, height, sill };
  opening.from = (wallLength(design, wall) - width) / 2;
  fitOpening(design, opening);
  design.openings.push(opening);
  return opening;
}

export function findOpening(design, id) {
  return design.openings.find((opening) => opening.id === id) ?? null;
}

// Changes some of wall, from, width, height, sill; checked before anything changes.
export function updateOpening(design, opening, changes) {
  const next = { ...opening, ...changes };
  if (!Object.hasOwn(WALLS, next.wall)) throw new DesignError('没有这面墙。');
  const length = wallLength(design, next.wall);
  next.width = checkLength(next.width, [LIMITS.openingWidth[0], Math.min(LIMITS.openingWidth[1], length)], '宽度');
  next.height = checkLength(next.height, [LIMITS.openingHeight[0], Math.min(LIMITS.openingHeight[1], design.room.height)], '高度');
  next.sill = checkLength(next.sill, [0, design.room.height - next.height], '离地高度');
  next.from = checkLength(next.from, [0, length - next.width], '离墙角距离');
  Object.assign(opening, next);
}

// "门 1", "窗 2": doors and windows are numbered by kind in the order they were added.
export function openingName(design, opening) {
  const sameKind = design.openings.filter((other) => other.type === opening.type);
  return `${OPENINGS[opening.type].label} ${sameKind.indexOf(opening) + 1}`;
}

export function removeOpening(design, id) {
  design.openings = design.openings.filter((opening) => opening.id !== id);
}

// The floor a door needs to swing open: a square as wide as the door, inside the room.
export function doorZone(design, door) {
  const { width: W, depth: D } = design.room;
  const along = -wallLength(design, door.wall) / 2 + door.from + door.width / 2;
  const h = door.width / 2;
  switch (door.wall) {
    case 'north': return { x: along, z: -D / 2 + h, hx: h, hz: h, angle: 0 };
    case 'south': return { x: along, z: D / 2 - h, hx: h, hz: h, angle: 0 };
    case 'west': return { x: -W / 2 + h, z: along, hx: h, hz: h, angle: 0 };
    default: return { x: W / 2 - h, z: along, hx: h, hz: h, angle: 0 };
  }
}

// --- furniture -----------------------------------------------------------------------------

export function findItem(design, id) {
  return design.items.find((item) => item.id === id) ?? null;
}

export function removeItem(design, id) {
  design.items = design.items.filter((item) => item.id !== id);
}

export function normalizeAngle(degrees) {
  return ((degrees % 360) + 360) % 360;
}

// The item's footprint on the floor: centre, half extents along its own axes, and angle.
export function footprint(item, x = item.x, z = item.z) {
  return { x, z, hx: item.width / 2, hz: item.depth / 2, angle: (item.rotation * Math.PI) / 180 };
}

// Half extents of the footprint's bounding box in room axes, to keep it between the walls.
export function halfExtents(item) {
  const a = (item.rotation * Math.PI) / 180;
  const c = Math.abs(Math.cos(a));
  const s = Math.abs(Math.sin(a));
  return { x: (item.width * c + item.depth * s) / 2, z: (item.width * s + item.depth * c) / 2 };
}

// How far the item's centre may go from the room's centre, rounded inwards to whole
// millimetres so that the grid never puts a piece into a wall; negative when it is too big.
export function reach(design, item) {
  const ext = halfExtents(item);
  const inwards = (v) => Math.floor(v * 1000 + 1e-6) / 1000;
  return { x: inwards(design.room.width / 2 - ext.x), z: inwards(design.room.depth / 2 - ext.z) };
}

// Puts the item at (x, z), or as close as the walls allow, on a millimetre grid.
export function moveItem(design, item, x, z) {
  const limit = reach(design, item);
  const limitX = Math.max(limit.x, 0);
  const limitZ = Math.max(limit.z, 0);
  item.x = clamp(roundPosition(x), -limitX, limitX) + 0;
  item.z = clamp(roundPosition(z), -limitZ, limitZ) + 0;
}

// Turns the item about its own centre, which stays where it is: turning back, or four
// quarter turns, brings it back exactly. A turn that takes a corner through a wall is
// left to the checks to point out; pushing the piece in would move it for good.
export function rotateItem(design, item, degrees) {
  item.rotation = Math.round(normalizeAngle(item.rotation + degrees) * 100) / 100 % 360;
}

// Changes some of width, depth, height; checked before anything changes.
export function resizeItem(design, item, changes) {
  const size = { width: item.width, depth: item.depth, height: item.height, ...changes };
  const width = checkLength(size.width, LIMITS.itemSize, '宽度');
  const depth = checkLength(size.depth, LIMITS.itemSize, '进深');
  const height = checkLength(size.height, LIMITS.itemHeight, '高度');
  Object.assign(item, { width, depth, height });
  moveItem(design, item, item.x, item.z);
}

export function renameItem(item, text) {
  item.name = checkName(text);
}

const COLOR = /^#[0-9a-f]{6}$/i;

// The colour a piece is drawn in: its own, or its kind's.
export function itemColor(item) {
  return item.color ?? `#${CATALOG[item.kind].color.toString(16).padStart(6, '0')}`;
}

// Gives the piece a colour of its own ('#rrggbb'); its kind's colour takes none.
export function setItemColor(item, text) {
  const color = String(text).toLowerCase();
  if (!COLOR.test(color)) throw new DesignError('颜色无效。');
  if (color === itemColor({ kind: item.kind })) delete item.color;
  else item.color = color;
}

// Separating-axis test of two rotated rectangles {x, z, hx, hz, angle}.
export function rectanglesOverlap(a, b) {
  const axes = [a.angle, a.angle + Math.PI / 2, b.angle, b.angle + Math.PI / 2]
    .map((t) => [Math.cos(t), Math.sin(t)]);
  const radius = (r, [ux, uz]) => {
    const c = Math.cos(r.angle);
    const s = Math.sin(r.angle);
    return r.hx * Math.abs(c * ux + s * uz) + r.hz * Math.abs(-s * ux + c * uz);
  };
  return axes.every((axis) => {
    const distance = Math.abs((b.x - a.x) * axis[0] + (b.z - a.z) * axis[1]);
    return distance < radius(a, axis) + radius(b, axis) - OVERLAP_SLACK;
  });
}

// What stands in each other's way: pairs of overlapping pieces, and pieces on the floor a
// door needs to open. Ids only.
export function findConflicts(design) {
  const overlaps = [];
  const blocked = [];
  // A rug lies under things and is walked on: it is in nobody's way.
  const prints = design.items.map((item) => (CATALOG[item.kind].flat ? null : footprint(item)));
  for (let i = 0; i < prints.length; i++) {
    for (let j = i + 1; j < prints.length; j++) {
      if (prints[i] && prints[j] && rectanglesOverlap(prints[i], prints[j])) overlaps.push([design.items[i].id, design.items[j].id]);
    }
  }
  for (const door of design.openings.filter((opening) => opening.type === 'door')) {
    const zone = doorZone(design, door);
    prints.forEach((print, i) => {
      if (print && rectanglesOverlap(print, zone)) blocked.push([design.items[i].id, door.id]);
    });
  }
  return { overlaps, blocked };
}

// A free spot where the item fits between the walls without overlapping a piece or a
// door's swing: against a wall where possible (which leaves the middle of the room open),
// from the far (north) wall towards the near one; null when the floor has none. `cost`
// (the item placed at a spot: a number, lower is better) ranks spots before all that; the
// spots flush with the pieces already there are tried too.
export function freeSpot(design, item, cost = () => 0) {
  const { x: limitX, z: limitZ } = reach(design, item);
  if (limitX < 0 || limitZ < 0) return null;
  const others = design.items.filter((other) => other !== item && !CATALOG[other.kind].flat);
  const obstacles = [
    ...others.map((other) => footprint(other)),
    ...design.openings.filter((opening) => opening.type === 'door').map((door) => doorZone(design, door)),
  ];
  const ext = halfExtents(item);
  const steps = (limit, axis) => {
    const values = [];
    for (let v = 0; v <= limit + 1e-9; v += GRID) values.push(round(v), round(-v));
    if (!values.includes(limit)) values.push(limit, -limit + 0);
    for (const other of others) {
      const [centre, half] = [other[axis], halfExtents(other)[axis]];
      for (const v of [centre - half - ext[axis], centre + half + ext[axis]]) {
        if (Math.abs(v) <= limit) values.push(roundPosition(v));
      }
    }
    return [...new Set(values)];
  };
  const spots = [];
  for (const x of steps(limitX, 'x')) for (const z of steps(limitZ, 'z')) spots.push([x, z]);
  // Against a wall first, the far (north) side of the room first, the middle of it first.
  const score = ([x, z]) => [round(Math.min(limitX - Math.abs(x), limitZ - Math.abs(z))), round(z + limitZ), Math.abs(x), x];
  const ranked = spots.map((spot) => [score(spot), spot]);
  ranked.sort(([a], [b]) => a[0] - b[0] || a[1] - b[1] || a[2] - b[2] || a[3] - b[3]);
  // The first free spot of the lowest cost; after COST_TRIES free spots, the best of those.
  let best = null;
  let bestCost = Infinity;
  let tries = 0;
  for (const [, [x, z]] of ranked) {
    if (!obstacles.every((o) => !rectanglesOverlap(footprint(item, x, z), o))) continue;
    const [oldX, oldZ] = [item.x, item.z];
    Object.assign(item, { x, z }); // weighed where it would stand, as itself
    const value = cost(item);
    Object.assign(item, { x: oldX, z: oldZ });
    if (value < bestCost) [best, bestCost] = [{ x, z }, value];
    if (bestCost <= 0 || ++tries >= COST_TRIES) break;
  }
  return best;
}

// A new piece at its usual size, in free floor space (ranked by `cost`, see freeSpot),
// turned a quarter when only that fits (at the room's centre, shown as overlapping, when
// there is none).
export function addItem(design, kind, cost = undefined) {
  const { label, width, depth, height } = CATALOG[kind];
  const item = { id: newId('item'), kind, name: label, x: 0, z: 0, rotation: 0, width, depth, height };
  let spot = freeSpot(design, item, cost);
  if (!spot) {
    item.rotation = 90;
    spot = freeSpot(design, item, cost);
    if (!spot) item.rotation = 0;
  }
  moveItem(design, item, spot?.x ?? 0, spot?.z ?? 0);
  design.items.push(item);
  return item;
}

// The name a saved file gets: what the user typed, without folder parts or control
// characters, ending in .json.
export function fileNameFor(text) {
  let name = String(text).replace(/[\u0000-\u001f\u007f/\\]/g, '').trim().replace(/^\.+/, '');
  if (name === '') name = '房间设计';
  if (!/\.json$/i.test(name)) name += '.json';
  return name;
}

// --- the file --------------------------------------------------------------------------------

export function serializeDesign(design) {
  const file = {
    format: FORMAT,
    version: VERSION,
    room: { ...design.room },
    openings: design.openings.map(({ type, wall, from, width, height, sill }) => ({ type, wall, from, width, height, sill })),
    items: design.items.map(({ kind, name, x, z, rotation, width, depth, height, color }) => ({
      kind, name, x, z, rotation, width, depth, height, ...(color === undefined ? {} : { color }),
    })),
  };
  return JSON.stringify(file, null, 2);
}

const isObject = (v) => typeof v === 'object' && v !== null && !Array.isArray(v);
const isNumberIn = (v, min, max) => typeof v === 'number' && Number.isFinite(v) && v >= min && v <= max;
const inLimits = (v, [min, max]) => isNumberIn(v, min, max);

// Reads a saved design of this version or the one before (which had no doors, windows or
// sizes per piece: pieces take their kind's usual size). Throws DesignError, with the
// reason for the user, for anything that is not a complete design of this format.
export function parseDesign(text) {
  let data;
  try {
    data = JSON.parse(text);
  } catch {
    throw new DesignError('无法打开：这个文件不是有效的 JSON。');
  }
  if (!isObject(data) || data.format !== FORMAT) {
    throw new DesignError('无法打开：这不是房间设计文件。');
  }
  if (data.version !== 1 && data.version !== VERSION) {
    throw new DesignError(`无法打开：不支持的设计文件版本（${JSON.stringify(data.version) ?? '无'}）。`);
  }
  const old = data.version === 1;
  const room = data.room;
  if (!isObject(room) || !inLimits(room.width, LIMITS.roomWidth)
      || !inLimits(room.depth, LIMITS.roomDepth) || !inLimits(room.height, LIMITS.roomHeight)) {
    throw new DesignError('无法打开：房间尺寸无效。');
  }
  if (!Array.isArray(data.items) || (!old && !Array.isArray(data.openings))) {
    throw new DesignError('无法打开：家具或门窗列表无效。');
  }
  const design = { room: { width: room.width, depth: room.depth, height: room.height }, openings: [], items: [] };

  (old ? [] : data.openings).forEach((entry, index) => {
    const valid = isObject(entry) && Object.hasOwn(OPENINGS, entry.type) && Object.hasOwn(WALLS, entry.wall);
    const opening = valid ? { id: newId(entry.type), type: entry.type, wall: entry.wall } : null;
    try {
      if (!opening) throw new DesignError();
      updateOpening(design, opening, { from: entry.from, width: entry.width, height: entry.height, sill: entry.sill });
    } catch {
      throw new DesignError(`无法打开：第 ${index + 1} 个门窗的数据无效。`);
    }
    design.openings.push(opening);
  });

  data.items.forEach((entry, index) => {
    const kind = isObject(entry) && typeof entry.kind === 'string' && Object.hasOwn(CATALOG, entry.kind)
      ? CATALOG[entry.kind] : null;
    const name = isObject(entry) && typeof entry.name === 'string' ? entry.name.trim() : '';
    const size = old ? kind : entry;
    const valid = kind !== null
      && name.length > 0 && name.length <= MAX_NAME_LENGTH
      && isNumberIn(entry.x, -room.width / 2, room.width / 2)
      && isNumberIn(entry.z, -room.depth / 2, room.depth / 2)
      && isNumberIn(entry.rotation, -Number.MAX_VALUE, Number.MAX_VALUE)
      && ['width', 'depth'].every((key) => inLimits(size[key], LIMITS.itemSize))
      && inLimits(size.height, LIMITS.itemHeight)
      && (entry.color === undefined || (typeof entry.color === 'string' && COLOR.test(entry.color)));
    if (!valid) {
      throw new DesignError(`无法打开：第 ${index + 1} 件家具的数据无效。`);
    }
    design.items.push({
      id: newId('item'), kind: entry.kind, name, x: entry.x, z: entry.z,
      rotation: normalizeAngle(entry.rotation), width: size.width, depth: size.depth, height: size.height,
      ...(entry.color === undefined ? {} : { color: entry.color.toLowerCase() }),
    });
  });
  return design;
}

// --- for the assistant -------------------------------------------------------------------------

// The design as the assistant is told it: names, kinds, positions and sizes in metres, and
// what stands in each other's way.
export function describeDesign(design) {
  const nameOf = new Map(design.items.map((item) => [item.id, item.name]));
  design.openings.forEach((opening) => nameOf.set(opening.id, openingName(design, opening)));
  const { overlaps, blocked } = findConflicts(design);
  return {
    unit: 'm',
    room: { ...design.room },
    openings: design.openings.map((opening) => ({
      name: nameOf.get(opening.id),
      wall: WALLS[opening.wall].label,
      fromCorner: opening.from,
      corner: `${WALLS[opening.wall].start}端`,
      width: opening.width,
      height: opening.height,
      sill: opening.sill,
    })),
    items: design.items.map(({ name, kind, x, z, rotation, width, depth, height }) => ({
      name, kind: CATALOG[kind].label, x, z, rotation, width, depth, height,
    })),
    overlaps: overlaps.map(([a, b]) => [nameOf.get(a), nameOf.get(b)]),
    blockingDoors: blocked.map(([item, door]) => [nameOf.get(item), nameOf.get(door)]),
  };
}
