// Pieces on the clipboard: what copy and cut write, what paste and duplicate read back. The
// pieces are written as the design file writes them, under a type of their own and as plain
// text with a marker (other programs keep only text); reading goes through the design file's
// own checks, so a paste can never put a piece into the design that a file could not.
import * as designs from './design.js';
import { moveTogether } from './selection.js';

export const MIME = 'application/x-kelvora-pieces+json';
const FORMAT = 'kelvora-pieces';
// How far each copy lands from the piece it was made from, so that it can be seen and
// grabbed.
export const OFFSET_M = 0.2;
const INVALID = '剪贴板上的家具数据无效，没有粘贴。';

// The clipboard text for these pieces.
export function writePieces(design, items) {
  const { items: saved } = JSON.parse(designs.serializeDesign({ ...design, openings: [], items }));
  return JSON.stringify({ format: FORMAT, items: saved });
}

// The pieces in a clipboard text, with new ids and kept inside this design's room; null
// when the text holds no pieces (any other text on the clipboard). Throws DesignError when
// it says it holds pieces and one of them is not a valid piece.
export function readPieces(design, text) {
  let data;
  try {
    data = JSON.parse(text);
  } catch {
    return null;
  }
  if (typeof data !== 'object' || data === null || data.format !== FORMAT) return null;
  if (!Array.isArray(data.items) || data.items.length === 0) throw new designs.DesignError(INVALID);
  // Checked as a file would be, in a room big enough for any piece; placed in ours after.
  const roomy = { ...design.room, width: designs.LIMITS.roomWidth[1], depth: designs.LIMITS.roomDepth[1] };
  let pieces;
  try {
    const file = { format: designs.FORMAT, version: designs.VERSION, room: roomy, openings: [], items: data.items };
    ({ items: pieces } = designs.parseDesign(JSON.stringify(file)));
  } catch {
    throw new designs.DesignError(INVALID);
  }
  for (const piece of pieces) designs.moveItem(design, piece, piece.x, piece.z);
  return pieces;
}

// Moves new copies off the pieces they would sit exactly on (their originals, or earlier
// copies): by OFFSET_M to the south-east, or another diagonal when a wall is in the way,
// further each time. Pieces cut and pasted land where they were. The copies keep their
// arrangement among themselves.
export function placeCopies(design, copies) {
  const taken = (piece) => design.items.some((item) => Math.abs(item.x - piece.x) < 0.005
    && Math.abs(item.z - piece.z) < 0.005 && item.rotation === piece.rotation);
  if (!copies.some(taken)) return;
  const start = copies.map(({ x, z }) => ({ x, z }));
  for (let step = 1; step <= 20; step++) {
    for (const [sx, sz] of [[1, 1], [-1, 1], [1, -1], [-1, -1]]) {
      const d = OFFSET_M * step;
      copies.forEach((piece, i) => Object.assign(piece, start[i]));
      moveTogether(design, copies, sx * d, sz * d);
      const moved = copies[0].x !== start[0].x || copies[0].z !== start[0].z;
      if (moved && !copies.some(taken)) return;
    }
  }
  // A room too small to set a copy apart: it stays where it was, shown as overlapping.
  copies.forEach((piece, i) => Object.assign(piece, start[i]));
}

// Adds the copies to the design (after placeCopies) and returns their ids.
export function addCopies(design, copies) {
  design.items.push(...copies);
  return copies.map((piece) => piece.id);
}
