// Precise placement of a piece: where it stands measured from a wall, snapping to walls and
// to the edges of the pieces beside it, turning to a typed angle, and resizing that keeps a
// piece against the wall it stood against. Lengths are metres, as in design.js.
import { WALLS } from './catalog.js';
import { DesignError, checkLength, halfExtents, moveItem, resizeItem, rotateItem } from './design.js';

// An edge this close to a wall or a neighbour's edge is pulled onto it.
export const SNAP_M = 0.1;
// An edge this close to a wall stands against it (older files kept centimetre centres, so a
// piece of an odd size stood half a centimetre off).
const AGAINST_M = 0.01;

// Across which room axis a wall's distance is measured, and from which end of it.
const SIDES = {
  north: { axis: 'z', sign: -1 },
  south: { axis: 'z', sign: 1 },
  west: { axis: 'x', sign: -1 },
  east: { axis: 'x', sign: 1 },
};

const roomHalf = (design, axis) => (axis === 'x' ? design.room.width : design.room.depth) / 2;

// The box the piece takes on the floor at (x, z), in room axes (turned pieces included).
export function boxOf(item, x = item.x, z = item.z) {
  const ext = halfExtents(item);
  return { minX: x - ext.x, maxX: x + ext.x, minZ: z - ext.z, maxZ: z + ext.z };
}

// From the wall to the piece's nearest edge; negative when the piece goes through the wall.
export function wallDistance(design, item, wall) {
  const { axis, sign } = SIDES[wall];
  const box = boxOf(item);
  const edge = sign < 0 ? box[`min${axis.toUpperCase()}`] : box[`max${axis.toUpperCase()}`];
  return roomHalf(design, axis) - sign * edge;
}

// Of the two walls across an axis ('x': west and east, 'z': north and south), the one the
// piece stands nearer to (the first on a tie).
export function nearerWall(design, item, axis) {
  const [first, second] = axis === 'x' ? ['west', 'east'] : ['north', 'south'];
  return wallDistance(design, item, second) < wallDistance(design, item, first) ? second : first;
}

// The centre on the wall's axis that puts the piece's near edge `distance` from the wall.
function centreFrom(design, item, wall, distance) {
  const { axis, sign } = SIDES[wall];
  return sign * (roomHalf(design, axis) - distance - halfExtents(item)[axis]);
}

// Puts the piece so that its near edge is `distance` metres from the wall; along the wall
// it stays where it is. Distances that would take it through the opposite wall are refused.
export function placeFromWall(design, item, wall, distance) {
  if (!Object.hasOwn(SIDES, wall)) throw new DesignError('没有这面墙。');
  const { axis } = SIDES[wall];
  const room = 2 * roomHalf(design, axis);
  const free = Math.floor((room - 2 * halfExtents(item)[axis]) * 100 + 1e-6) / 100;
  if (free < 0) throw new DesignError(`${item.name}比房间还大，放不下。`);
  const d = checkLength(distance, [0, free], `距${WALLS[wall].label}`);
  const centre = centreFrom(design, item, wall, d);
  moveItem(design, item, axis === 'x' ? centre : item.x, axis === 'x' ? item.z : centre);
}

// Where a piece moved to (x, z) comes to rest: an edge within `threshold` of a wall, or of
// an edge of a piece beside it (side by side, or flush with it), goes onto it; the nearest
// such edge wins on each axis. A move by the keys (`from`: where the piece was) snaps only
// on the axis it moved along, and only forwards: never back to where it was, or behind.
export function snapPosition(design, item, x, z, { from = null, threshold = SNAP_M } = {}) {
  const me = boxOf(item, x, z);
  const W = design.room.width / 2;
  const D = design.room.depth / 2;
  const near = design.items.filter((other) => other !== item).map((other) => boxOf(other))
    .filter((o) => o.minX < me.maxX + threshold && o.maxX > me.minX - threshold
      && o.minZ < me.maxZ + threshold && o.maxZ > me.minZ - threshold);
  // Pairs of [line, my edge]: walls meet the edge facing them, neighbours either edge.
  const pairs = (half, min, max) => [
    [-half, me[min]], [half, me[max]],
    ...near.flatMap((o) => [[o[min], me[min]], [o[min], me[max]], [o[max], me[min]], [o[max], me[max]]]),
  ];
  const shift = (candidates, moved) => {
    if (moved === 0) return 0;
    let best = null;
    for (const [line, edge] of candidates) {
      const delta = line - edge;
      if (Math.abs(delta) > threshold + 1e-9) continue;
      if (moved !== null && !((moved + delta) * Math.sign(moved) > 1e-9)) continue;
      if (best === null || Math.abs(delta) < Math.abs(best)) best = delta;
    }
    return best ?? 0;
  };
  const dx = shift(pairs(W, 'minX', 'maxX'), from ? x - from.x : null);
  const dz = shift(pairs(D, 'minZ', 'maxZ'), from ? z - from.z : null);
  return { x: x + dx, z: z + dz };
}

// Turns the piece to a typed angle (degrees, clockwise seen from above) about its centre.
export function turnTo(design, item, degrees) {
  if (typeof degrees !== 'number' || !Number.isFinite(degrees)) throw new DesignError('旋转角度应是一个数。');
  rotateItem(design, item, degrees - item.rotation);
}

// Changes some of width, depth, height, like design.js's resizeItem; a piece that stood
// against a wall on one side stays against it, and grows or shrinks away from it.
export function resizeAtWalls(design, item, changes) {
  const against = Object.keys(SIDES).filter((wall) => Math.abs(wallDistance(design, item, wall)) <= AGAINST_M);
  resizeItem(design, item, changes);
  for (const pair of [['west', 'east'], ['north', 'south']]) {
    const walls = pair.filter((wall) => against.includes(wall));
    if (walls.length !== 1) continue; // against neither, or as wide as the room: keep the centre
    const centre = centreFrom(design, item, walls[0], 0);
    if (SIDES[walls[0]].axis === 'x') moveItem(design, item, centre, item.z);
    else moveItem(design, item, item.x, centre);
  }
}
