// What a plan should not have, beyond pieces overlapping and doors blocked (design.js finds
// those): a piece through a wall, a piece in front of a wardrobe's doors or a dresser's
// drawers, walkways too narrow to pass, and tall pieces in front of windows. Each warning
// names the pieces, as the page shows it.
import { CATALOG, WALLS } from './catalog.js';
import { doorZone, footprint, openingName, rectanglesOverlap, wallLength } from './design.js';
import { boxOf, wallDistance } from './placement.js';

// Narrower than this, a gap is no walkway.
export const WALKWAY_M = 0.6;
// Closer than this, two things touch on purpose (a bedside table against the bed).
const TOUCH_M = 0.01;
// How far into the room a piece stands "in front of" a window.
const WINDOW_DEPTH_M = 0.6;
// A corner this far into a wall goes through it; less is rounding.
const THROUGH_M = 0.005;

const cm = (m) => Math.round(m * 100);
const isFlat = (item) => Boolean(CATALOG[item.kind].flat);
// A chair moves as it is used: the gaps around it are no walkways.
const isSeat = (item) => Boolean(CATALOG[item.kind].seat);

// The corners of a turned rectangle {x, z, hx, hz, angle}, going round.
export function corners({ x, z, hx, hz, angle }) {
  const c = Math.cos(angle);
  const s = Math.sin(angle);
  return [[-1, -1], [1, -1], [1, 1], [-1, 1]].map(([u, v]) => ({
    x: x + u * hx * c - v * hz * s,
    z: z + u * hx * s + v * hz * c,
  }));
}

// The floor in front of a piece that must stay free for it to open, as wide as the piece.
function frontZone(item) {
  const { clearance } = CATALOG[item.kind];
  if (!clearance) return null;
  const angle = (item.rotation * Math.PI) / 180;
  const reach = item.depth / 2 + clearance.depth / 2;
  return {
    x: item.x - Math.sin(angle) * reach,
    z: item.z + Math.cos(angle) * reach,
    hx: item.width / 2, hz: clearance.depth / 2, angle,
  };
}

// The floor that wardrobes, dressers and the like need in front of them, and doors to swing
// open, each with the pieces standing on it.
export function clearanceZones(design) {
  const standing = design.items.filter((item) => !isFlat(item));
  const blockers = (zone, owner) => standing
    .filter((item) => item !== owner && rectanglesOverlap(footprint(item), zone))
    .map((item) => item.id);
  const zones = [];
  for (const item of design.items) {
    const zone = frontZone(item);
    if (zone) zones.push({ pieceId: item.id, corners: corners(zone), blockedBy: blockers(zone, item) });
  }
  for (const door of design.openings.filter((opening) => opening.type === 'door')) {
    const zone = doorZone(design, door);
    zones.push({ openingId: door.id, corners: corners(zone), blockedBy: blockers(zone, null) });
  }
  return zones;
}

function wallsThrough(design, item) {
  const W = design.room.width / 2;
  const D = design.room.depth / 2;
  const points = corners(footprint(item));
  const beyond = {
    north: points.some((p) => p.z < -D - THROUGH_M),
    south: points.some((p) => p.z > D + THROUGH_M),
    west: points.some((p) => p.x < -W - THROUGH_M),
    east: points.some((p) => p.x > W + THROUGH_M),
  };
  return Object.keys(WALLS).filter((wall) => beyond[wall]);
}

// The gap between two pieces where they face each other across it (their boxes overlap
// along the other axis), or null when they do not face each other or overlap.
function facingGap(a, b) {
  const gapX = Math.max(b.minX - a.maxX, a.minX - b.maxX);
  const gapZ = Math.max(b.minZ - a.maxZ, a.minZ - b.maxZ);
  if (gapX > 0 && gapZ < -TOUCH_M) return gapX;
  if (gapZ > 0 && gapX < -TOUCH_M) return gapZ;
  return null;
}

const narrow = (gap) => gap !== null && gap > TOUCH_M && gap < WALKWAY_M - 1e-9;

// The walkways narrower than WALKWAY_M that a piece leaves to the walls and to `others`:
// [{ wall, gap } or { other, gap }]. Rugs and seats leave none.
export function narrowGaps(design, item, others = design.items) {
  if (isFlat(item) || isSeat(item)) return [];
  const found = Object.keys(WALLS).map((wall) => ({ wall, gap: wallDistance(design, item, wall) }));
  const box = boxOf(item);
  for (const other of others) {
    if (other !== item && !isFlat(other) && !isSeat(other)) found.push({ other, gap: facingGap(box, boxOf(other)) });
  }
  return found.filter(({ gap }) => narrow(gap));
}

// The floor in front of a window, as deep as WINDOW_DEPTH_M.
function windowZone(design, window) {
  const { width: W, depth: D } = design.room;
  const along = -wallLength(design, window.wall) / 2 + window.from + window.width / 2;
  const h = WINDOW_DEPTH_M / 2;
  const across = { north: [along, -D / 2 + h], south: [along, D / 2 - h], west: [-W / 2 + h, along], east: [W / 2 - h, along] };
  const [x, z] = across[window.wall];
  const alongX = WALLS[window.wall].along === 'x';
  return { x, z, hx: alongX ? window.width / 2 : h, hz: alongX ? h : window.width / 2, angle: 0 };
}

function blocksWindow(design, item, window) {
  return Boolean(CATALOG[item.kind].tall) && item.height > window.sill
    && rectanglesOverlap(footprint(item), windowZone(design, window));
}

// How much a piece standing where it is now spoils the plan, for choosing where a new one
// goes: the narrow walkways it leaves, and each window, door or front it stands in or
// whose own front is blocked.
export function placementCost(design, item) {
  const others = design.items.filter((other) => other !== item && !isFlat(other));
  const own = frontZone(item);
  const { width: W, depth: D } = design.room;
  const ownBlocked = own && (others.some((other) => rectanglesOverlap(footprint(other), own))
    || corners(own).some((p) => Math.abs(p.x) > W / 2 + THROUGH_M || Math.abs(p.z) > D / 2 + THROUGH_M));
  const inFront = isFlat(item) ? 0 : others.map(frontZone).filter((zone) => zone && rectanglesOverlap(footprint(item), zone)).length;
  const windows = design.openings.filter((opening) => opening.type === 'window' && blocksWindow(design, item, opening)).length;
  return narrowGaps(design, item, others).length + inFront + windows + (ownBlocked ? 1 : 0);
}

// Every warning: { text, marked: [[piece id, short mark for the list], ...] }.
export function findWarnings(design) {
  const warnings = [];
  const nameOf = new Map(design.items.map((item) => [item.id, item.name]));

  for (const item of design.items) {
    const walls = wallsThrough(design, item);
    if (walls.length > 0) {
      warnings.push({ text: `${item.name} 穿过了${walls.map((wall) => WALLS[wall].label).join('、')}`, marked: [[item.id, '穿墙']] });
    }
  }

  for (const zone of clearanceZones(design)) {
    if (zone.pieceId === undefined) continue; // doors: design.js's findConflicts
    const owner = design.items.find((item) => item.id === zone.pieceId);
    const what = CATALOG[owner.kind].clearance.label;
    for (const id of zone.blockedBy) {
      warnings.push({ text: `${nameOf.get(id)} 挡住了${owner.name}的${what}`, marked: [[id, `挡${what}`]] });
    }
    const { width: W, depth: D } = design.room;
    if (zone.corners.some((p) => Math.abs(p.x) > W / 2 + THROUGH_M || Math.abs(p.z) > D / 2 + THROUGH_M)) {
      warnings.push({ text: `${owner.name} 前面是墙，${what}打不开`, marked: [[owner.id, `${what}打不开`]] });
    }
  }

  const walking = design.items.filter((item) => !isFlat(item) && !isSeat(item));
  walking.forEach((item, i) => {
    for (const { wall, other, gap } of narrowGaps(design, item, walking.slice(i + 1))) {
      const beside = wall ? WALLS[wall].label : other.name;
      warnings.push({
        text: `${item.name} 与 ${beside} 之间的通道只有 ${cm(gap)} 厘米`,
        marked: [[item.id, '通道窄'], ...(other ? [[other.id, '通道窄']] : [])],
      });
    }
  });

  for (const window of design.openings.filter((opening) => opening.type === 'window')) {
    for (const item of design.items.filter((piece) => blocksWindow(design, piece, window))) {
      warnings.push({ text: `${item.name} 挡住了${openingName(design, window)}`, marked: [[item.id, '挡窗']] });
    }
  }
  return warnings;
}
