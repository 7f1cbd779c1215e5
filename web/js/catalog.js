// The furniture a user can add, with the usual size of each kind in metres (width along x,
// depth along z, height). Each part is a box [width, height, depth, x, y, z, colour?] at
// that usual size, relative to the item's floor centre (the item's colour unless the part
// names its own); a piece given another size is the same model stretched. A new kind is
// one table entry and no code.

export const CATALOG = {
  sofa: {
    label: '沙发', width: 2.0, depth: 0.9, height: 0.85, color: 0x5b7fa6,
    parts: [[2.0, 0.42, 0.9, 0, 0.21, 0], [2.0, 0.43, 0.2, 0, 0.635, -0.35],
            [0.2, 0.25, 0.9, -0.9, 0.545, 0], [0.2, 0.25, 0.9, 0.9, 0.545, 0]],
  },
  bed: {
    label: '双人床', width: 1.6, depth: 2.05, height: 0.9, color: 0xc9b79c,
    parts: [[1.6, 0.45, 2.0, 0, 0.225, 0.025], [1.6, 0.9, 0.08, 0, 0.45, -0.985],
            [1.5, 0.08, 0.5, 0, 0.49, -0.65, 0xf2efe8]],
  },
  table: {
    label: '餐桌', width: 1.4, depth: 0.8, height: 0.75, color: 0x9a6b43,
    parts: [[1.4, 0.05, 0.8, 0, 0.725, 0], [0.06, 0.7, 0.06, -0.64, 0.35, -0.34],
            [0.06, 0.7, 0.06, 0.64, 0.35, -0.34], [0.06, 0.7, 0.06, -0.64, 0.35, 0.34],
            [0.06, 0.7, 0.06, 0.64, 0.35, 0.34]],
  },
  chair: {
    label: '椅子', width: 0.45, depth: 0.45, height: 0.92, color: 0xb5834f,
    parts: [[0.45, 0.05, 0.45, 0, 0.45, 0], [0.45, 0.45, 0.05, 0, 0.695, -0.2],
            [0.04, 0.43, 0.04, -0.2, 0.215, 0.2], [0.04, 0.43, 0.04, 0.2, 0.215, 0.2],
            [0.04, 0.43, 0.04, -0.2, 0.215, -0.2], [0.04, 0.43, 0.04, 0.2, 0.215, -0.2]],
  },
  desk: {
    label: '书桌', width: 1.2, depth: 0.6, height: 0.75, color: 0xa0785a,
    parts: [[1.2, 0.04, 0.6, 0, 0.73, 0], [0.05, 0.71, 0.05, -0.55, 0.355, -0.25],
            [0.05, 0.71, 0.05, 0.55, 0.355, -0.25], [0.05, 0.71, 0.05, -0.55, 0.355, 0.25],
            [0.05, 0.71, 0.05, 0.55, 0.355, 0.25]],
  },
  bookcase: {
    label: '书柜', width: 1.0, depth: 0.35, height: 1.9, color: 0x7a5a3c,
    parts: [[1.0, 1.9, 0.05, 0, 0.95, -0.15], [0.04, 1.9, 0.35, -0.48, 0.95, 0],
            [0.04, 1.9, 0.35, 0.48, 0.95, 0], [0.92, 0.03, 0.3, 0, 0.02, 0],
            [0.92, 0.03, 0.3, 0, 0.5, 0], [0.92, 0.03, 0.3, 0, 1.0, 0],
            [0.92, 0.03, 0.3, 0, 1.5, 0], [1.0, 0.03, 0.35, 0, 1.885, 0]],
  },
  wardrobe: {
    label: '衣柜', width: 1.2, depth: 0.6, height: 2.0, color: 0xd8cbb8,
    parts: [[1.2, 2.0, 0.6, 0, 1.0, 0], [0.02, 1.9, 0.01, 0, 1.0, 0.305, 0x8c7b66]],
  },
  tvStand: {
    label: '电视柜', width: 1.8, depth: 0.4, height: 0.5, color: 0x6e6259,
    parts: [[1.8, 0.45, 0.4, 0, 0.275, 0], [1.7, 0.05, 0.35, 0, 0.025, 0, 0x3f3833]],
  },
  plant: {
    label: '绿植', width: 0.5, depth: 0.5, height: 1.05, color: 0x4f8a4a,
    parts: [[0.35, 0.35, 0.35, 0, 0.175, 0, 0x8c5a3c], [0.5, 0.7, 0.5, 0, 0.7, 0]],
  },
};

export const KINDS = Object.keys(CATALOG);

// Doors and windows: the usual size in metres, and the sill (bottom edge above the floor).
export const OPENINGS = {
  door: { label: '门', width: 0.9, height: 2.1, sill: 0 },
  window: { label: '窗', width: 1.2, height: 1.2, sill: 0.9 },
};

// Walls by compass side. The north wall is the far one from the first camera position;
// `along` is the axis a wall runs on, and distances on a wall count from its `start` corner.
export const WALLS = {
  north: { label: '北墙', along: 'x', start: '西' },
  south: { label: '南墙', along: 'x', start: '西' },
  west: { label: '西墙', along: 'z', start: '北' },
  east: { label: '东墙', along: 'z', start: '北' },
};
