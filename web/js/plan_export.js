// The plan as a picture file (PNG or SVG) and on paper. A picture is drawn afresh at its own
// scale (plan_scale.js), not copied from the pane, so it looks the same whatever the window.
// It is saved where the user chooses, in the app's save dialog, or as a download where the
// page has no file handles.
import { drawPlan } from './plan_view.js';
import { exportSize, printScale } from './plan_scale.js';
import * as files from './design_file.js';

const SVG = 'http://www.w3.org/2000/svg';

export const PICTURES = {
  png: { type: 'image/png', extension: '.png', description: 'PNG 图片' },
  svg: { type: 'image/svg+xml', extension: '.svg', description: 'SVG 矢量图' },
};

// The plan as the text of a standalone SVG file, its size in pixels at the export scale.
export function planSvgText(design, drawn) {
  const size = exportSize(design.room);
  const svg = document.createElementNS(SVG, 'svg');
  svg.setAttribute('xmlns', SVG);
  svg.setAttribute('width', size.width);
  svg.setAttribute('height', size.height);
  drawPlan(svg, design, { ...drawn, pxPerCm: size.pxPerCm });
  return { text: new XMLSerializer().serializeToString(svg), ...size };
}

// The same drawing as PNG bytes, rendered by the engine through an image of the SVG.
export async function planPng(design, drawn) {
  const { text, width, height } = planSvgText(design, drawn);
  const url = URL.createObjectURL(new Blob([text], { type: PICTURES.svg.type }));
  try {
    const image = new Image(width, height);
    image.src = url;
    await image.decode();
    const canvas = document.createElement('canvas');
    canvas.width = width;
    canvas.height = height;
    canvas.getContext('2d').drawImage(image, 0, 0, width, height);
    return await new Promise((resolve, reject) => canvas.toBlob(
      (blob) => (blob ? resolve(blob) : reject(new Error('无法生成图片'))), PICTURES.png.type));
  } finally {
    URL.revokeObjectURL(url);
  }
}

// Asks where to save (within the click that asked for it, as the picker needs), then makes
// the picture and writes it. Resolves with the name saved under, or null when cancelled.
export async function savePicture(kind, suggestedName, make) {
  const { type, extension, description } = PICTURES[kind];
  const name = `${suggestedName}${extension}`;
  if (!files.hasFileHandles()) {
    files.download(name, await make(), type);
    return name;
  }
  const handle = await files.chooseToSave(name, null, [{ description, accept: { [type]: [extension] } }]);
  if (handle === null) return null;
  await files.writeText(handle, await make());
  return handle.name;
}

// Fills the print sheet: the plan at the largest usual scale that fits A4, its title, and a
// caption with the scale and the room's inner size.
export function fillPrintSheet(sheet, design, title, drawn) {
  const { ratio, pxPerCm } = printScale(design.room);
  const svg = sheet.querySelector('svg');
  drawPlan(svg, design, { ...drawn, pxPerCm });
  const box = svg.viewBox.baseVal;
  svg.setAttribute('width', box.width * pxPerCm);
  svg.setAttribute('height', box.height * pxPerCm);
  sheet.querySelector('h1').textContent = title;
  const cmOf = (m) => Math.round(m * 100);
  sheet.querySelector('p').textContent = `比例 1:${ratio}（A4 纸，按实际大小打印）　房间 宽 ${cmOf(design.room.width)} × 进深 ${cmOf(design.room.depth)} 厘米`;
}
