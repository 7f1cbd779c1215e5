// The furniture a user can add, with the usual size of each kind in metres (width along x,
// depth along z, height). Each part is a box [width, height, depth, x, y, z, colour?] at
// that usual size, relative to the item's floor centre (the piece's colour unless the part
// names its own); a piece given another size is the same model stretched. A piece's front
// is its +z side (where a wardrobe opens, where one sits on a sofa). A new kind is one
// table entry and no code.
//
// Besides its look, a kind says where it is usually found (`room`, for the catalogue's
// groups), whether it stands `tall` enough to shut out a window behind it, how much floor
// it needs in front to be used (`clearance`: metres, and what opens there), and whether it
// lies `flat` on the floor (a rug: walked on, never in anyone's way), and whether it is a
// `seat` (moved as it is used, so the gaps around it are no walkways).

export const CATALOG = {
  sofa: {
    label: '沙发', width: 2.0, depth: 0.9, height: 0.85, color: 0x5b7fa6, room: 'living',
    parts: [[2.0, 0.42, 0.9, 0, 0.21, 0], [2.0, 0.43, 0.2, 0, 0.635, -0.35],
            [0.2, 0.25, 0.9, -0.9, 0.545, 0], [0.2, 0.25, 0.9, 0.9, 0.545, 0]],
  },
  bed: {
    label: '双人床', width: 1.6, depth: 2.05, height: 0.9, color: 0xc9b79c, room: 'bedroom',
    parts: [[1.6, 0.3, 2.0, 0, 0.15, 0.025], [1.54, 0.2, 1.94, 0, 0.4, 0.04, 0xf2efe8],
            [1.6, 0.9, 0.08, 0, 0.45, -0.985], [0.6, 0.1, 0.35, -0.38, 0.55, -0.7, 0xffffff],
            [0.6, 0.1, 0.35, 0.38, 0.55, -0.7, 0xffffff]],
  },
  table: {
    label: '餐桌', width: 1.4, depth: 0.8, height: 0.75, color: 0x9a6b43, room: 'dining',
    parts: [[1.4, 0.05, 0.8, 0, 0.725, 0], [0.06, 0.7, 0.06, -0.64, 0.35, -0.34],
            [0.06, 0.7, 0.06, 0.64, 0.35, -0.34], [0.06, 0.7, 0.06, -0.64, 0.35, 0.34],
            [0.06, 0.7, 0.06, 0.64, 0.35, 0.34]],
  },
  chair: {
    label: '椅子', width: 0.45, depth: 0.45, height: 0.92, color: 0xb5834f, room: 'dining', seat: true,
    parts: [[0.45, 0.05, 0.45, 0, 0.45, 0], [0.45, 0.45, 0.05, 0, 0.695, -0.2],
            [0.04, 0.43, 0.04, -0.2, 0.215, 0.2], [0.04, 0.43, 0.04, 0.2, 0.215, 0.2],
            [0.04, 0.43, 0.04, -0.2, 0.215, -0.2], [0.04, 0.43, 0.04, 0.2, 0.215, -0.2]],
  },
  desk: {
    label: '书桌', width: 1.2, depth: 0.6, height: 0.75, color: 0xa0785a, room: 'study',
    parts: [[1.2, 0.04, 0.6, 0, 0.73, 0], [0.05, 0.71, 0.05, -0.55, 0.355, -0.25],
            [0.05, 0.71, 0.05, 0.55, 0.355, -0.25], [0.05, 0.71, 0.05, -0.55, 0.355, 0.25],
            [0.05, 0.71, 0.05, 0.55, 0.355, 0.25], [0.4, 0.1, 0.5, 0.35, 0.66, 0, 0x8a6449]],
  },
  bookcase: {
    label: '书柜', width: 1.0, depth: 0.35, height: 1.9, color: 0x7a5a3c, room: 'study', tall: true,
    parts: [[1.0, 1.9, 0.05, 0, 0.95, -0.15], [0.04, 1.9, 0.35, -0.48, 0.95, 0],
            [0.04, 1.9, 0.35, 0.48, 0.95, 0], [0.92, 0.03, 0.3, 0, 0.02, 0],
            [0.92, 0.03, 0.3, 0, 0.5, 0], [0.92, 0.03, 0.3, 0, 1.0, 0],
            [0.92, 0.03, 0.3, 0, 1.5, 0], [1.0, 0.03, 0.35, 0, 1.885, 0]],
  },
  wardrobe: {
    label: '衣柜', width: 1.2, depth: 0.6, height: 2.0, color: 0xd8cbb8, room: 'bedroom', tall: true,
    clearance: { depth: 0.6, label: '柜门' },
    parts: [[1.2, 2.0, 0.6, 0, 1.0, 0], [0.02, 1.9, 0.01, 0, 1.0, 0.305, 0x8c7b66],
            [0.02, 0.3, 0.02, -0.06, 1.05, 0.31, 0x5c4f42], [0.02, 0.3, 0.02, 0.06, 1.05, 0.31, 0x5c4f42]],
  },
  tvStand: {
    label: '电视柜', width: 1.8, depth: 0.4, height: 0.5, color: 0x6e6259, room: 'living',
    parts: [[1.8, 0.45, 0.4, 0, 0.275, 0], [1.7, 0.05, 0.35, 0, 0.025, 0, 0x3f3833],
            [0.015, 0.35, 0.01, -0.3, 0.275, 0.2, 0x3f3833], [0.015, 0.35, 0.01, 0.3, 0.275, 0.2, 0x3f3833]],
  },
  plant: {
    label: '绿植', width: 0.5, depth: 0.5, height: 1.05, color: 0x4f8a4a, room: 'living',
    parts: [[0.35, 0.35, 0.35, 0, 0.175, 0, 0x8c5a3c], [0.5, 0.7, 0.5, 0, 0.7, 0]],
  },

  // Bedroom.
  singleBed: {
    label: '单人床', width: 1.0, depth: 2.05, height: 0.9, color: 0xb9a58a, room: 'bedroom',
    parts: [[1.0, 0.3, 2.0, 0, 0.15, 0.025], [0.94, 0.2, 1.94, 0, 0.4, 0.04, 0xf2efe8],
            [1.0, 0.9, 0.08, 0, 0.45, -0.985], [0.6, 0.1, 0.35, 0, 0.55, -0.7, 0xffffff]],
  },
  kingBed: {
    label: '双人大床', width: 1.8, depth: 2.05, height: 0.95, color: 0xa99377, room: 'bedroom',
    parts: [[1.8, 0.3, 2.0, 0, 0.15, 0.025], [1.74, 0.22, 1.94, 0, 0.41, 0.04, 0xf2efe8],
            [1.8, 0.95, 0.08, 0, 0.475, -0.985], [0.7, 0.1, 0.35, -0.43, 0.57, -0.7, 0xffffff],
            [0.7, 0.1, 0.35, 0.43, 0.57, -0.7, 0xffffff]],
  },
  bedsideTable: {
    label: '床头柜', width: 0.45, depth: 0.4, height: 0.55, color: 0xa88662, room: 'bedroom',
    parts: [[0.45, 0.5, 0.4, 0, 0.3, 0], [0.41, 0.05, 0.36, 0, 0.025, 0, 0x5a4632],
            [0.39, 0.16, 0.01, 0, 0.44, 0.205, 0xd9c6a8], [0.39, 0.22, 0.01, 0, 0.2, 0.205, 0xd9c6a8],
            [0.08, 0.02, 0.02, 0, 0.44, 0.215, 0x3f3833]],
  },
  wardrobeLarge: {
    label: '大衣柜', width: 1.8, depth: 0.6, height: 2.2, color: 0xcdbfa8, room: 'bedroom', tall: true,
    clearance: { depth: 0.6, label: '柜门' },
    parts: [[1.8, 2.2, 0.6, 0, 1.1, 0], [0.015, 2.1, 0.01, -0.3, 1.1, 0.305, 0x8c7b66],
            [0.015, 2.1, 0.01, 0.3, 1.1, 0.305, 0x8c7b66], [0.02, 0.3, 0.02, -0.36, 1.1, 0.31, 0x5c4f42],
            [0.02, 0.3, 0.02, 0.36, 1.1, 0.31, 0x5c4f42]],
  },
  dresser: {
    label: '斗柜', width: 0.8, depth: 0.45, height: 1.1, color: 0x9c7550, room: 'bedroom',
    clearance: { depth: 0.5, label: '抽屉' },
    parts: [[0.8, 1.05, 0.45, 0, 0.575, 0], [0.76, 0.05, 0.41, 0, 0.025, 0, 0x5a4632],
            [0.74, 0.22, 0.01, 0, 0.19, 0.23, 0xb89470], [0.74, 0.22, 0.01, 0, 0.45, 0.23, 0xb89470],
            [0.74, 0.22, 0.01, 0, 0.71, 0.23, 0xb89470], [0.74, 0.22, 0.01, 0, 0.97, 0.23, 0xb89470]],
  },
  vanity: {
    label: '梳妆台', width: 1.0, depth: 0.45, height: 1.4, color: 0xe0d5c4, room: 'bedroom',
    parts: [[1.0, 0.04, 0.45, 0, 0.73, 0], [0.04, 0.71, 0.04, -0.46, 0.355, -0.19],
            [0.04, 0.71, 0.04, 0.46, 0.355, -0.19], [0.04, 0.71, 0.04, -0.46, 0.355, 0.19],
            [0.04, 0.71, 0.04, 0.46, 0.355, 0.19], [0.5, 0.1, 0.01, 0, 0.66, 0.23, 0xc9b89c],
            [0.64, 0.64, 0.015, 0, 1.08, -0.205], [0.6, 0.6, 0.02, 0, 1.08, -0.19, 0xcfe3ee]],
  },
  bedBench: {
    label: '床尾凳', width: 1.2, depth: 0.4, height: 0.45, color: 0xa38f7a, room: 'bedroom',
    parts: [[1.2, 0.12, 0.4, 0, 0.39, 0, 0xd8cfc0], [1.2, 0.06, 0.4, 0, 0.3, 0],
            [0.04, 0.27, 0.04, -0.56, 0.135, -0.16], [0.04, 0.27, 0.04, 0.56, 0.135, -0.16],
            [0.04, 0.27, 0.04, -0.56, 0.135, 0.16], [0.04, 0.27, 0.04, 0.56, 0.135, 0.16]],
  },

  // Living room.
  sofa2: {
    label: '双人沙发', width: 1.5, depth: 0.9, height: 0.85, color: 0x8c7d6e, room: 'living',
    parts: [[1.5, 0.42, 0.9, 0, 0.21, 0], [1.5, 0.43, 0.2, 0, 0.635, -0.35],
            [0.18, 0.25, 0.9, -0.66, 0.545, 0], [0.18, 0.25, 0.9, 0.66, 0.545, 0]],
  },
  armchair: {
    label: '单人沙发', width: 0.85, depth: 0.85, height: 0.85, color: 0xa0826d, room: 'living',
    parts: [[0.85, 0.42, 0.85, 0, 0.21, 0], [0.85, 0.43, 0.18, 0, 0.635, -0.335],
            [0.15, 0.25, 0.85, -0.35, 0.545, 0], [0.15, 0.25, 0.85, 0.35, 0.545, 0]],
  },
  coffeeTable: {
    label: '茶几', width: 1.2, depth: 0.6, height: 0.45, color: 0x8b6a4e, room: 'living',
    parts: [[1.2, 0.05, 0.6, 0, 0.425, 0], [1.1, 0.03, 0.5, 0, 0.12, 0],
            [0.05, 0.4, 0.05, -0.56, 0.2, -0.26], [0.05, 0.4, 0.05, 0.56, 0.2, -0.26],
            [0.05, 0.4, 0.05, -0.56, 0.2, 0.26], [0.05, 0.4, 0.05, 0.56, 0.2, 0.26]],
  },
  sideTable: {
    label: '边几', width: 0.5, depth: 0.5, height: 0.55, color: 0x8b6a4e, room: 'living',
    parts: [[0.5, 0.04, 0.5, 0, 0.53, 0], [0.04, 0.51, 0.04, -0.22, 0.255, -0.22],
            [0.04, 0.51, 0.04, 0.22, 0.255, -0.22], [0.04, 0.51, 0.04, -0.22, 0.255, 0.22],
            [0.04, 0.51, 0.04, 0.22, 0.255, 0.22]],
  },
  ottoman: {
    label: '脚凳', width: 0.6, depth: 0.6, height: 0.42, color: 0x8c7d6e, room: 'living',
    parts: [[0.6, 0.37, 0.6, 0, 0.235, 0], [0.56, 0.05, 0.56, 0, 0.025, 0, 0x4f3d2c]],
  },
  rug: {
    label: '地毯', width: 2.0, depth: 1.4, height: 0.02, color: 0xb5675a, room: 'living', flat: true,
    parts: [[2.0, 0.01, 1.4, 0, 0.005, 0], [1.8, 0.012, 1.2, 0, 0.006, 0, 0xd9a066],
            [1.6, 0.014, 1.0, 0, 0.007, 0]],
  },
  floorLamp: {
    label: '落地灯', width: 0.4, depth: 0.4, height: 1.6, color: 0x3f3833, room: 'living',
    parts: [[0.3, 0.03, 0.3, 0, 0.015, 0], [0.03, 1.3, 0.03, 0, 0.68, 0],
            [0.4, 0.3, 0.4, 0, 1.45, 0, 0xf3e6c4]],
  },

  // Dining room and kitchen.
  diningTable6: {
    label: '六人餐桌', width: 1.8, depth: 0.9, height: 0.75, color: 0x9a6b43, room: 'dining',
    parts: [[1.8, 0.05, 0.9, 0, 0.725, 0], [0.07, 0.7, 0.07, -0.82, 0.35, -0.37],
            [0.07, 0.7, 0.07, 0.82, 0.35, -0.37], [0.07, 0.7, 0.07, -0.82, 0.35, 0.37],
            [0.07, 0.7, 0.07, 0.82, 0.35, 0.37]],
  },
  diningChair: {
    label: '餐椅', width: 0.45, depth: 0.5, height: 0.9, color: 0xb08a64, room: 'dining', seat: true,
    parts: [[0.45, 0.05, 0.45, 0, 0.45, 0.025], [0.45, 0.45, 0.04, 0, 0.675, -0.23],
            [0.04, 0.43, 0.04, -0.2, 0.215, 0.22], [0.04, 0.43, 0.04, 0.2, 0.215, 0.22],
            [0.04, 0.43, 0.04, -0.2, 0.215, -0.2], [0.04, 0.43, 0.04, 0.2, 0.215, -0.2]],
  },
  barStool: {
    label: '吧凳', width: 0.4, depth: 0.4, height: 0.75, color: 0x6e6259, room: 'dining', seat: true,
    parts: [[0.4, 0.05, 0.4, 0, 0.725, 0], [0.05, 0.7, 0.05, 0, 0.35, 0],
            [0.3, 0.02, 0.3, 0, 0.3, 0], [0.36, 0.02, 0.36, 0, 0.01, 0]],
  },
  sideboard: {
    label: '餐边柜', width: 1.2, depth: 0.45, height: 0.85, color: 0x8a6a4a, room: 'dining',
    clearance: { depth: 0.5, label: '柜门' },
    parts: [[1.2, 0.8, 0.45, 0, 0.45, 0], [1.16, 0.05, 0.41, 0, 0.025, 0, 0x4f3d2c],
            [0.015, 0.7, 0.01, -0.2, 0.45, 0.23, 0x4f3d2c], [0.015, 0.7, 0.01, 0.2, 0.45, 0.23, 0x4f3d2c]],
  },
  baseUnit: {
    label: '地柜', width: 0.6, depth: 0.6, height: 0.9, color: 0xe9e4da, room: 'dining',
    clearance: { depth: 0.6, label: '柜门' },
    parts: [[0.6, 0.75, 0.56, 0, 0.475, -0.02], [0.56, 0.1, 0.5, 0, 0.05, -0.03, 0x4a4a4a],
            [0.6, 0.04, 0.6, 0, 0.88, 0, 0x7d7368], [0.3, 0.02, 0.02, 0, 0.78, 0.27, 0x9a9a9a]],
  },
  sinkUnit: {
    label: '水槽柜', width: 0.8, depth: 0.6, height: 0.9, color: 0xe9e4da, room: 'dining',
    clearance: { depth: 0.6, label: '柜门' },
    parts: [[0.8, 0.75, 0.56, 0, 0.475, -0.02], [0.76, 0.1, 0.5, 0, 0.05, -0.03, 0x4a4a4a],
            [0.8, 0.04, 0.6, 0, 0.88, 0, 0x7d7368], [0.5, 0.01, 0.4, 0, 0.905, 0, 0xc0c6cc],
            [0.015, 0.7, 0.01, 0, 0.475, 0.265, 0xb0aba2]],
  },
  stoveUnit: {
    label: '灶台柜', width: 0.8, depth: 0.6, height: 0.9, color: 0xe9e4da, room: 'dining',
    clearance: { depth: 0.6, label: '柜门' },
    parts: [[0.8, 0.75, 0.56, 0, 0.475, -0.02], [0.76, 0.1, 0.5, 0, 0.05, -0.03, 0x4a4a4a],
            [0.8, 0.04, 0.6, 0, 0.88, 0, 0x7d7368], [0.6, 0.01, 0.5, 0, 0.905, 0, 0x222222],
            [0.6, 0.45, 0.01, 0, 0.45, 0.265, 0x333333]],
  },
  tallUnit: {
    label: '高柜', width: 0.6, depth: 0.6, height: 2.1, color: 0xe9e4da, room: 'dining', tall: true,
    clearance: { depth: 0.6, label: '柜门' },
    parts: [[0.6, 2.0, 0.6, 0, 1.1, 0], [0.56, 0.1, 0.54, 0, 0.05, 0, 0x4a4a4a],
            [0.56, 0.01, 0.01, 0, 0.9, 0.305, 0xb0aba2], [0.3, 0.02, 0.02, 0, 0.8, 0.31, 0x9a9a9a],
            [0.3, 0.02, 0.02, 0, 1.0, 0.31, 0x9a9a9a]],
  },
  fridge: {
    label: '冰箱', width: 0.7, depth: 0.7, height: 1.8, color: 0xdfe3e6, room: 'dining', tall: true,
    clearance: { depth: 0.7, label: '冰箱门' },
    parts: [[0.7, 1.8, 0.66, 0, 0.9, -0.02], [0.68, 0.01, 0.01, 0, 1.15, 0.315, 0x9aa3ab],
            [0.03, 0.4, 0.04, -0.3, 1.4, 0.33, 0x9aa3ab], [0.03, 0.4, 0.04, -0.3, 0.85, 0.33, 0x9aa3ab]],
  },

  // Study.
  officeChair: {
    label: '办公椅', width: 0.6, depth: 0.6, height: 1.05, color: 0x3d4450, room: 'study', seat: true,
    parts: [[0.6, 0.05, 0.08, 0, 0.06, 0], [0.08, 0.05, 0.6, 0, 0.06, 0],
            [0.05, 0.35, 0.05, 0, 0.27, 0, 0x888888], [0.5, 0.08, 0.48, 0, 0.48, 0.03],
            [0.46, 0.5, 0.06, 0, 0.8, -0.22]],
  },
  lowBookcase: {
    label: '矮书架', width: 0.8, depth: 0.3, height: 0.8, color: 0x7a5a3c, room: 'study',
    parts: [[0.8, 0.8, 0.03, 0, 0.4, -0.135], [0.03, 0.8, 0.3, -0.385, 0.4, 0],
            [0.03, 0.8, 0.3, 0.385, 0.4, 0], [0.74, 0.03, 0.27, 0, 0.015, 0],
            [0.74, 0.03, 0.27, 0, 0.4, 0], [0.8, 0.03, 0.3, 0, 0.785, 0]],
  },
  filingCabinet: {
    label: '文件柜', width: 0.45, depth: 0.55, height: 0.7, color: 0x8d96a0, room: 'study',
    clearance: { depth: 0.5, label: '抽屉' },
    parts: [[0.45, 0.7, 0.55, 0, 0.35, 0], [0.41, 0.2, 0.01, 0, 0.13, 0.28, 0xa9b1ba],
            [0.41, 0.2, 0.01, 0, 0.35, 0.28, 0xa9b1ba], [0.41, 0.2, 0.01, 0, 0.57, 0.28, 0xa9b1ba]],
  },
};

export const KINDS = Object.keys(CATALOG);

// The catalogue's groups, by the room a kind is usually found in; 常用 holds the pieces most
// plans start with.
export const COMMON_KINDS = ['sofa', 'bed', 'table', 'chair', 'desk', 'bookcase', 'wardrobe', 'tvStand', 'plant'];
export const ROOMS = { bedroom: '卧室', living: '客厅', dining: '餐厅与厨房', study: '书房' };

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
