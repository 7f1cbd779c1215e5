// Which pieces are selected, and the edits that act on all of them at once. A selection is
// an array of piece ids in the order they were chosen (the last one is the one the editor
// shows); the page, the list, the 3D view and the plan all go through these rules.
import * as designs from './design.js';

// The selection after choosing `ids`: only them, or with `add` toggled into the current
// one (Shift/Ctrl-click). Choosing nothing without `add` clears it.
export function choose(current, ids, { add = false } = {}) {
  const chosen = [...new Set(ids)];
  if (!add) return chosen;
  const next = current.filter((id) => !chosen.includes(id));
  // Toggling: a piece already selected is taken out, the others join at the end.
  for (const id of chosen) if (!current.includes(id)) next.push(id);
  return next;
}

// The ids of the design's pieces from `anchor` to `to` in the list's order (Shift+arrows,
// Shift+click in the list); just `to` when the anchor is gone.
export function range(design, anchor, to) {
  const order = design.items.map((item) => item.id);
  const a = order.indexOf(anchor);
  const b = order.indexOf(to);
  if (b < 0) return [];
  if (a < 0) return [to];
  const [from, end] = a <= b ? [a, b] : [b, a];
  const ids = order.slice(from, end + 1);
  return a <= b ? ids : ids.reverse();
}

// The selection without pieces the design no longer has.
export function prune(selection, design) {
  return selection.filter((id) => designs.findItem(design, id));
}

export const selectedItems = (design, selection) => prune(selection, design).map((id) => designs.findItem(design, id));

// What the undo step of an edit on these pieces is called: the piece's name for one, the
// count for several.
export function subject(items) {
  return items.length === 1 ? items[0].name : `${items.length} 件家具`;
}

// Moves the pieces by (dx, dz) together: as far as the walls let all of them go, so that
// a group pressed against a wall keeps its arrangement instead of squeezing together.
export function moveTogether(design, items, dx, dz) {
  let allowedX = dx;
  let allowedZ = dz;
  for (const item of items) {
    const trial = { ...item };
    designs.moveItem(design, trial, item.x + dx, item.z + dz);
    const shorter = (allowed, got) => (Math.abs(got) < Math.abs(allowed) ? got : allowed);
    allowedX = shorter(allowedX, Math.sign(dx) === Math.sign(trial.x - item.x) ? trial.x - item.x : 0);
    allowedZ = shorter(allowedZ, Math.sign(dz) === Math.sign(trial.z - item.z) ? trial.z - item.z : 0);
  }
  for (const item of items) designs.moveItem(design, item, item.x + allowedX, item.z + allowedZ);
}

export function rotateEach(design, items, degrees) {
  for (const item of items) designs.rotateItem(design, item, degrees);
}

export function removeAll(design, items) {
  for (const item of items) designs.removeItem(design, item.id);
}
