// The floor plan's measurements, in metres, seen from above: x to the east, z to the south,
// a piece turned clockwise by its rotation. What a plan is for is the space between things,
// so this says how far a piece stands from each wall and from its nearest neighbour, and
// where the dimension line for each distance runs.

// The walls' thickness, outside the room's inner size (the 3D view builds them the same).
export const WALL_THICKNESS = 0.1;
const EPS = 1e-6;

// The piece's footprint as its four corners, in order around it.
export function corners(item) {
  const a = (item.rotation * Math.PI) / 180;
  const c = Math.cos(a);
  const s = Math.sin(a);
  const hx = item.width / 2;
  const hz = item.depth / 2;
  return [[-hx, -hz], [hx, -hz], [hx, hz], [-hx, hz]]
    .map(([u, v]) => ({ x: item.x + u * c - v * s, z: item.z + u * s + v * c }));
}

const middle = (points) => ({
  x: points.reduce((sum, p) => sum + p.x, 0) / points.length,
  z: points.reduce((sum, p) => sum + p.z, 0) / points.length,
});

// For each wall, the clear distance from the piece to the wall's inner face and the line
// that measures it: from the middle of the piece's side facing that wall (its nearest corner
// when the piece is turned) straight to the wall. Negative when the piece runs into the wall.
export function wallDistances(design, item) {
  const { width: W, depth: D } = design.room;
  const points = corners(item);
  const side = (key, wallAt, sign, along) => {
    // sign: +1 when the wall is on the high side of the axis.
    const extreme = sign > 0 ? Math.max(...points.map((p) => p[key])) : Math.min(...points.map((p) => p[key]));
    const from = middle(points.filter((p) => Math.abs(p[key] - extreme) < EPS));
    const to = { ...from, [key]: wallAt };
    return { distance: sign * (wallAt - extreme), from, to, along };
  };
  return {
    north: side('z', -D / 2, -1, 'z'),
    south: side('z', D / 2, 1, 'z'),
    west: side('x', -W / 2, -1, 'x'),
    east: side('x', W / 2, 1, 'x'),
  };
}

const dot = (a, b) => a.x * b.x + a.z * b.z;
const minus = (a, b) => ({ x: a.x - b.x, z: a.z - b.z });

// Whether two convex outlines overlap or touch (separating axes of both outlines' edges).
function touching(a, b) {
  for (const outline of [a, b]) {
    for (let i = 0; i < outline.length; i++) {
      const p = outline[i];
      const q = outline[(i + 1) % outline.length];
      const normal = { x: p.z - q.z, z: q.x - p.x };
      const span = (points) => points.map((point) => dot(point, normal));
      const sa = span(a);
      const sb = span(b);
      const scale = Math.hypot(normal.x, normal.z) * EPS;
      if (Math.max(...sa) < Math.min(...sb) - scale || Math.max(...sb) < Math.min(...sa) - scale) return false;
    }
  }
  return true;
}

function closestOnSegment(p, a, b) {
  const ab = minus(b, a);
  const length = dot(ab, ab);
  const t = length === 0 ? 0 : Math.min(1, Math.max(0, dot(minus(p, a), ab) / length));
  return { x: a.x + t * ab.x, z: a.z + t * ab.z };
}

// The shortest gap between two convex outlines that do not touch: its length and ends.
function outlineGap(a, b) {
  let best = null;
  const consider = (from, to) => {
    const distance = Math.hypot(to.x - from.x, to.z - from.z);
    if (!best || distance < best.distance - EPS) best = { distance, from, to };
  };
  for (let i = 0; i < a.length; i++) {
    for (let j = 0; j < b.length; j++) {
      const [a1, a2] = [a[i], a[(i + 1) % a.length]];
      const [b1, b2] = [b[j], b[(j + 1) % b.length]];
      consider(a1, closestOnSegment(a1, b1, b2));
      consider(a2, closestOnSegment(a2, b1, b2));
      consider(closestOnSegment(b1, a1, a2), b1);
      consider(closestOnSegment(b2, a1, a2), b2);
    }
  }
  if (best.distance <= EPS) return best;
  // Parallel facing sides give a whole stretch of equally short gaps: measure across the
  // middle of it, where a person would hold the tape.
  const shift = minus(best.to, best.from);
  const onOutline = (q, outline) => outline.some((p, i) => {
    const c = closestOnSegment(q, p, outline[(i + 1) % outline.length]);
    return Math.hypot(c.x - q.x, c.z - q.z) < EPS;
  });
  const ends = [
    ...a.filter((p) => onOutline({ x: p.x + shift.x, z: p.z + shift.z }, b)),
    ...b.map((p) => ({ x: p.x - shift.x, z: p.z - shift.z })).filter((q) => onOutline(q, a)),
  ];
  const along = { x: -shift.z, z: shift.x };
  ends.sort((p, q) => dot(p, along) - dot(q, along));
  const from = ends.length > 1 ? middle([ends[0], ends.at(-1)]) : best.from;
  return { distance: best.distance, from, to: { x: from.x + shift.x, z: from.z + shift.z } };
}

// The piece nearest to this one and the gap to it (0 when they touch or overlap, with no
// line), or null when the piece is alone in the room.
export function nearestNeighbour(design, item) {
  const own = corners(item);
  let nearest = null;
  for (const other of design.items) {
    if (other === item || other.id === item.id) continue;
    const theirs = corners(other);
    const gap = touching(own, theirs) ? { distance: 0, from: null, to: null } : outlineGap(own, theirs);
    if (!nearest || gap.distance < nearest.distance - EPS) nearest = { id: other.id, ...gap };
  }
  return nearest;
}

// Ids of the pieces lying wholly inside a rectangle drawn on the plan (corners in any order).
export function piecesInside(design, a, b) {
  const [x0, x1] = [Math.min(a.x, b.x), Math.max(a.x, b.x)];
  const [z0, z1] = [Math.min(a.z, b.z), Math.max(a.z, b.z)];
  return design.items
    .filter((item) => corners(item).every((p) => p.x >= x0 - EPS && p.x <= x1 + EPS && p.z >= z0 - EPS && p.z <= z1 + EPS))
    .map((item) => item.id);
}
