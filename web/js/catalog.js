// The furniture a user can add. Sizes are metres (width along x, depth along z, height);
// each part is a box [width, height, depth, x, y, z, colour?] relative to the item's floor
// centre (the item's colour unless the part names its own),
// so a new kind is one table entry and no code.

export const CATALOG = {
  sofa: {
    label: '沙发', width: 2.0, depth: 0.9, color: 0x5b7fa6,
    parts: [[2.0, 0.42, 0.9, 0, 0.21, 0], [2.0, 0.45, 0.2, 0, 0.64, -0.35],
            [0.2, 0.25, 0.9, -0.9, 0.54, 0], [0.2, 0.25, 0.9, 0.9, 0.54, 0]],
  },
  bed: {
    label: '床', width: 1.6, depth: 2.05, color: 0xc9b79c,
    parts: [[1.6, 0.45, 2.0, 0, 0.225, 0.025], [1.6, 0.9, 0.08, 0, 0.45, -0.985],
            [1.5, 0.08, 0.5, 0, 0.49, -0.65, 0xf2efe8]],
  },
  table: {
    label: '餐桌', width: 1.4, depth: 0.8, color: 0x9a6b43,
    parts: [[1.4, 0.05, 0.8, 0, 0.725, 0], [0.06, 0.7, 0.06, -0.64, 0.35, -0.34],
            [0.06, 0.7, 0.06, 0.64, 0.35, -0.34], [0.06, 0.7, 0.06, -0.64, 0.35, 0.34],
            [0.06, 0.7, 0.06, 0.64, 0.35, 0.34]],
  },
  chair: {
    label: '椅子', width: 0.45, depth: 0.45, color: 0xb5834f,
    parts: [[0.45, 0.05, 0.45, 0, 0.45, 0], [0.45, 0.45, 0.05, 0, 0.7, -0.2],
            [0.04, 0.43, 0.04, -0.2, 0.215, 0.2], [0.04, 0.43, 0.04, 0.2, 0.215, 0.2],
            [0.04, 0.43, 0.04, -0.2, 0.215, -0.2], [0.04, 0.43, 0.04, 0.2, 0.215, -0.2]],
  },
  bookcase: {
    label: '书柜', width: 1.0, depth: 0.35, color: 0x7a5a3c,
    parts: [[1.0, 1.9, 0.05, 0, 0.95, -0.15], [0.04, 1.9, 0.35, -0.48, 0.95, 0],
            [0.04, 1.9, 0.35, 0.48, 0.95, 0], [0.92, 0.03, 0.3, 0, 0.02, 0],
            [0.92, 0.03, 0.3, 0, 0.5, 0], [0.92, 0.03, 0.3, 0, 1.0, 0],
            [0.92, 0.03, 0.3, 0, 1.5, 0], [1.0, 0.03, 0.35, 0, 1.885, 0]],
  },
  plant: {
    label: '绿植', width: 0.5, depth: 0.5, color: 0x4f8a4a,
    parts: [[0.35, 0.35, 0.35, 0, 0.175, 0, 0x8c5a3c], [0.5, 0.7, 0.5, 0, 0.7, 0]],
  },
};

export const KINDS = Object.keys(CATALOG);
