// How big the plan is drawn: on screen (fitted to its pane), as an exported picture, and on
// an A4 sheet at a scale an architect would name. The drawing's own unit is the centimetre;
// a fixed margin in pixels around the walls holds the room's dimension lines and the scale
// bar, so that their text stays the same size whatever the room's.
import { WALL_THICKNESS } from './plan_geometry.js';

export const MARGIN_PX = 56;
// An exported picture: 2 pixels to the centimetre, smaller only where the room is so large
// that the picture would pass MAX_EXPORT_PX on its longer side.
export const EXPORT_PX_PER_CM = 2;
export const MAX_EXPORT_PX = 4096;
// A4 portrait less 10 mm margins, in CSS pixels (96 to the inch), less a line for the title
// above the plan and one for the caption below it.
export const A4_PRINTABLE_PX = { width: (190 / 25.4) * 96, height: (277 / 25.4) * 96 - 80 };
export const PRINT_SCALES = [10, 20, 25, 50, 75, 100, 150, 200, 250, 500];

const PX_PER_MM = 96 / 25.4;
const outer = (room) => ({
  width: (room.width + 2 * WALL_THICKNESS) * 100,
  depth: (room.depth + 2 * WALL_THICKNESS) * 100,
});

// Pixels to the centimetre that fit the room, its walls and the margin into a box.
export function fitScale(room, widthPx, heightPx) {
  const { width, depth } = outer(room);
  return Math.max(0.01, Math.min((widthPx - 2 * MARGIN_PX) / width, (heightPx - 2 * MARGIN_PX) / depth));
}

// The drawing's viewBox (centimetres, the room's centre at 0, 0) at a scale.
export function viewBox(room, pxPerCm) {
  const { width, depth } = outer(room);
  const margin = MARGIN_PX / pxPerCm;
  return { x: -width / 2 - margin, y: -depth / 2 - margin, width: width + 2 * margin, height: depth + 2 * margin };
}

// An exported picture's scale and its size in whole pixels.
export function exportSize(room) {
  const { width, depth } = outer(room);
  const pxPerCm = Math.min(EXPORT_PX_PER_CM, (MAX_EXPORT_PX - 2 * MARGIN_PX) / Math.max(width, depth));
  return {
    pxPerCm,
    width: Math.round(width * pxPerCm + 2 * MARGIN_PX),
    height: Math.round(depth * pxPerCm + 2 * MARGIN_PX),
  };
}

// The largest usual scale (1:N) at which the plan fits on an A4 sheet, and its pixels to the
// centimetre in print.
export function printScale(room) {
  const { width, depth } = outer(room);
  const fits = (n) => width * (10 / n) * PX_PER_MM + 2 * MARGIN_PX <= A4_PRINTABLE_PX.width
    && depth * (10 / n) * PX_PER_MM + 2 * MARGIN_PX <= A4_PRINTABLE_PX.height;
  const ratio = PRINT_SCALES.find(fits) ?? PRINT_SCALES.at(-1);
  return { ratio, pxPerCm: (10 / ratio) * PX_PER_MM };
}

// A scale bar of a round length (centimetres), the shortest that is at least 40 pixels long.
export function scaleBarLength(pxPerCm) {
  const lengths = [10, 20, 50, 100, 200, 500, 1000];
  return lengths.find((cm) => cm * pxPerCm >= 40) ?? lengths.at(-1);
}
