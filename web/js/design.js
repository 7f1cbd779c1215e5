// The room design: the model the page edits, the JSON file it saves and opens, and the
// checks that keep a malformed or foreign file from replacing the design in progress.
import { CATALOG } from './catalog.js';

export const FORMAT = 'kelvora-room';
export const VERSION = 1;
export const MAX_NAME_LENGTH = 40;
const ROOM_MIN = 2;
const ROOM_MAX = 30;

// A refusal whose message is meant for the user as it stands.
export class DesignError extends Error {}

let lastId = 0;
const newId = () => `item-${++lastId}`;

export function newDesign() {
  return { room: { width: 6, depth: 5, height: 2.6 }, items: [] };
}

// A new item goes to the room's centre, or to the nearest free spot on a half-metre grid
// around it, so that it does not vanish inside one added before.
export function addItem(design, kind) {
  const item = { id: newId(), kind, name: CATALOG[kind].label, x: 0, z: 0, rotation: 0 };
  const free = (x, z) => design.items.every((other) => Math.hypot(other.x - x, other.z - z) >= 0.6);
  const spots = [];
  for (let i = -4; i <= 4; i++) for (let j = -4; j <= 4; j++) spots.push([i * 0.5, j * 0.5]);
  spots.sort((a, b) => Math.hypot(...a) - Math.hypot(...b));
  const [x, z] = spots.find(([sx, sz]) => free(sx, sz)) ?? [0, 0];
  moveItem(design, item, x, z);
  design.items.push(item);
  return item;
}

export function findItem(design, id) {
  return design.items.find((item) => item.id === id) ?? null;
}

export function removeItem(design, id) {
  design.items = design.items.filter((item) => item.id !== id);
}

export function normalizeAngle(degrees) {
  return ((degrees % 360) + 360) % 360;
}

// Half extents of an item's footprint at its rotation, to keep it between the walls.
function halfExtents(item) {
  const { width, depth } = CATALOG[item.kind];
  const a = (item.rotation * Math.PI) / 180;
  const c = Math.abs(Math.cos(a));
  const s = Math.abs(Math.sin(a));
  return { x: (width * c + depth * s) / 2, z: (width * s + depth * c) / 2 };
}

const clamp = (v, limit) => Math.min(Math.max(v, -limit), limit);
const toCentimetre = (v) => Math.round(v * 100) / 100 + 0; // + 0 turns -0 into 0

// Puts the item at (x, z), or as close as the walls allow, on a centimetre grid.
export function moveItem(design, item, x, z) {
  const ext = halfExtents(item);
  item.x = toCentimetre(clamp(x, Math.max(design.room.width / 2 - ext.x, 0)));
  item.z = toCentimetre(clamp(z, Math.max(design.room.depth / 2 - ext.z, 0)));
}

export function rotateItem(design, item, degrees) {
  item.rotation = normalizeAngle(item.rotation + degrees);
  moveItem(design, item, item.x, item.z);
}

export function serializeDesign(design) {
  const file = {
    format: FORMAT,
    version: VERSION,
    room: { ...design.room },
    items: design.items.map(({ kind, name, x, z, rotation }) => ({ kind, name, x, z, rotation })),
  };
  return JSON.stringify(file, null, 2);
}

const isObject = (v) => typeof v === 'object' && v !== null && !Array.isArray(v);
const isNumberIn = (v, min, max) => typeof v === 'number' && Number.isFinite(v) && v >= min && v <= max;

// Reads a saved design; throws DesignError, with the reason for the user, for anything
// that is not a complete design of this format.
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
  if (data.version !== VERSION) {
    throw new DesignError(`无法打开：不支持的设计文件版本（${JSON.stringify(data.version) ?? '无'}）。`);
  }
  const room = data.room;
  if (!isObject(room) || !isNumberIn(room.width, ROOM_MIN, ROOM_MAX)
      || !isNumberIn(room.depth, ROOM_MIN, ROOM_MAX) || !isNumberIn(room.height, ROOM_MIN, ROOM_MAX)) {
    throw new DesignError('无法打开：房间尺寸无效。');
  }
  if (!Array.isArray(data.items)) {
    throw new DesignError('无法打开：家具列表无效。');
  }
  const design = { room: { width: room.width, depth: room.depth, height: room.height }, items: [] };
  data.items.forEach((entry, index) => {
    const name = isObject(entry) && typeof entry.name === 'string' ? entry.name.trim() : '';
    const valid = isObject(entry)
      && typeof entry.kind === 'string' && Object.hasOwn(CATALOG, entry.kind)
      && name.length > 0 && name.length <= MAX_NAME_LENGTH
      && isNumberIn(entry.x, -room.width / 2, room.width / 2)
      && isNumberIn(entry.z, -room.depth / 2, room.depth / 2)
      && isNumberIn(entry.rotation, -Number.MAX_VALUE, Number.MAX_VALUE);
    if (!valid) {
      throw new DesignError(`无法打开：第 ${index + 1} 件家具的数据无效。`);
    }
    design.items.push({
      id: newId(), kind: entry.kind, name, x: entry.x, z: entry.z, rotation: normalizeAngle(entry.rotation),
    });
  });
  return design;
}

// The name a rename may give an item: trimmed, not empty, not overlong.
export function checkName(text) {
  const name = text.trim();
  if (name.length === 0) throw new DesignError('名称不能为空。');
  if (name.length > MAX_NAME_LENGTH) throw new DesignError(`名称太长，最多 ${MAX_NAME_LENGTH} 个字。`);
  return name;
}
