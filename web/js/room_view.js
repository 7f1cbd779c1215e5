// The 3D view: floor, walls with their doors and windows, and furniture drawn with
// three.js, an orbit camera, and picking and dragging of pieces on the floor. It draws what
// it is shown and reports what the user does through the handlers; the design itself lives
// in main.js.
import * as THREE from 'three';
import { OrbitControls } from 'three/addons/controls/OrbitControls.js';
import { CATALOG, WALLS } from './catalog.js';
import { WALL_THICKNESS } from './plan_geometry.js';

const CLICK_SLOP_PX = 5;
const SELECTED = 0xff8c1a;
const CONFLICT = 0xd63a2a;
const DOOR = 0x7a3b26;
// A wall between the camera and the room is drawn this see-through, so that it hides
// nothing and its doors and windows still show.
const NEAR_WALL_OPACITY = 0.12;
const unitBox = new THREE.BoxGeometry(1, 1, 1);

export class RoomView {
  // handlers: select(id or null, { add }), dragStart(id), drag(id, x, z, free) while a piece
  // is dragged (free: Shift is held, the piece is not to snap), dragEnd(id).
  constructor(host, handlers) {
    this.handlers = handlers;
    this.renderer = new THREE.WebGLRenderer({ antialias: true });
    this.renderer.setPixelRatio(window.devicePixelRatio);
    this.canvas = this.renderer.domElement;
    host.prepend(this.canvas);

    this.scene = new THREE.Scene();
    this.scene.background = new THREE.Color(0xe8edf2);
    this.scene.add(new THREE.HemisphereLight(0xffffff, 0x8d7b68, 2.2));
    const sun = new THREE.DirectionalLight(0xffffff, 2.0);
    sun.position.set(4, 8, 5);
    this.scene.add(sun);
    this.roomGroup = new THREE.Group();
    this.itemGroup = new THREE.Group();
    this.scene.add(this.roomGroup, this.itemGroup);
    this.itemsById = new Map();
    this.materials = new Map();
    this.walls = [];
    this.roomKey = '';
    this.sizeKey = '';

    this.camera = new THREE.PerspectiveCamera(45, 1, 0.1, 200);
    this.controls = new OrbitControls(this.camera, this.canvas);
    this.controls.maxPolarAngle = Math.PI * 0.47; // keep the camera above the floor
    this.controls.minDistance = 2;
    this.controls.maxDistance = 60;
    this.controls.addEventListener('change', () => this.requestRender());
    // Until the user turns the camera, a resized view is aimed again the way it was asked.
    this.controls.addEventListener('start', () => { this.keepAim = null; });

    this.raycaster = new THREE.Raycaster();
    this.floorPlane = new THREE.Plane(new THREE.Vector3(0, 1, 0), 0);
    // Capture on the host runs before the orbit controls see the press on the canvas,
    // so a press on a piece drags the piece instead of turning the camera.
    host.addEventListener('pointerdown', (e) => this.onPointerDown(e), { capture: true });
    this.canvas.addEventListener('pointermove', (e) => this.onPointerMove(e));
    this.canvas.addEventListener('pointerup', (e) => this.onPointerUp(e));
    this.canvas.addEventListener('pointercancel', (e) => this.onPointerUp(e));
    new ResizeObserver(() => this.resize(host)).observe(host);
  }

  // selected: ids of the selected pieces; conflicted: ids of pieces that overlap another or
  // stand in a door's way.
  show(design, selected, conflicted) {
    const roomKey = JSON.stringify([design.room, design.openings]);
    if (roomKey !== this.roomKey) {
      this.roomKey = roomKey;
      this.buildRoom(design);
    }
    const { width, depth } = design.room;
    const sizeKey = `${width}x${depth}`;
    if (sizeKey !== this.sizeKey) {
      this.sizeKey = sizeKey;
      this.room = design.room;
      this.resetView();
    }
    this.itemGroup.clear();
    this.itemsById.clear();
    for (const item of design.items) {
      const kind = CATALOG[item.kind];
      const isSelected = selected.has(item.id);
      const group = new THREE.Group();
      group.userData.id = item.id;
      // The kind's model at its usual size, stretched to this piece's size.
      const model = new THREE.Group();
      model.scale.set(item.width / kind.width, item.height / kind.height, item.depth / kind.depth);
      for (const [w, h, d, x, y, z, color] of kind.parts) {
        const mesh = new THREE.Mesh(unitBox, this.material(color ?? item.color ?? kind.color, isSelected));
        mesh.scale.set(w, h, d);
        mesh.position.set(x, y, z);
        model.add(mesh);
      }
      group.add(model);
      if (conflicted.has(item.id)) this.addFrame(group, item, CONFLICT, 0.02);
      if (isSelected) this.addFrame(group, item, SELECTED, 0.08);
      this.itemGroup.add(group);
      this.itemsById.set(item.id, group);
      this.place(item);
    }
    this.requestRender();
  }

  // The first view: from the south-east corner, above, far enough back for the whole room
  // (and a door on any wall) to be in the picture however narrow the view.
  resetView() {
    const span = Math.max(this.room.width, this.room.depth);
    const direction = new THREE.Vector3(span * 0.6, span * 1.2, span * 1.5);
    this.aimAt(direction, Math.max(direction.length(), this.distanceToFit()));
    this.keepAim = () => this.resetView();
  }

  // Straight down on the room, near enough to fill the view with it.
  topView() {
    this.aimAt(new THREE.Vector3(0, 1, 0.001), this.distanceToFit());
    this.keepAim = () => this.topView();
  }

  // The whole room, walls and all, from where the camera looks now.
  fitRoom() {
    this.aimAt(this.camera.position.clone().sub(this.controls.target), this.distanceToFit());
    this.keepAim = () => this.fitRoom();
  }

  // The distance at which the room's bounding sphere fills the narrower side of the view.
  distanceToFit() {
    const { width, depth, height } = this.room;
    const radius = Math.hypot(width + 2 * WALL_THICKNESS, depth + 2 * WALL_THICKNESS, height) / 2;
    const vertical = THREE.MathUtils.degToRad(this.camera.fov) / 2;
    const horizontal = Math.atan(Math.tan(vertical) * this.camera.aspect);
    return radius / Math.sin(Math.min(vertical, horizontal));
  }

  // Looks at the room's centre from the direction given (its length, unless one is given).
  aimAt(direction, distance = direction.length()) {
    this.controls.target.set(0, 0, 0);
    this.camera.position.copy(direction.normalize().multiplyScalar(distance));
    this.controls.update();
    this.requestRender();
  }

  // Moves a piece's model without rebuilding the scene (used while dragging).
  place(item) {
    const group = this.itemsById.get(item.id);
    if (!group) return;
    group.position.set(item.x, 0, item.z);
    group.rotation.y = (-item.rotation * Math.PI) / 180; // clockwise seen from above
    this.requestRender();
  }

  // A frame on the floor around a piece, turning with it: orange when selected, red when
  // it overlaps something.
  addFrame(group, item, color, margin) {
    const bar = 0.04;
    const w = item.width + 2 * margin;
    const d = item.depth + 2 * margin;
    const material = this.material(color, false);
    for (const [sx, sz, x, z] of [[w, bar, 0, -d / 2], [w, bar, 0, d / 2], [bar, d, -w / 2, 0], [bar, d, w / 2, 0]]) {
      const mesh = new THREE.Mesh(unitBox, material);
      mesh.scale.set(sx, 0.012, sz);
      mesh.position.set(x, 0.006, z);
      mesh.raycast = () => {}; // the frame is not part of the piece when picking
      group.add(mesh);
    }
  }

  material(color, selected) {
    const key = `${color}:${selected}`;
    if (!this.materials.has(key)) {
      this.materials.set(key, new THREE.MeshStandardMaterial({
        color, roughness: 0.8, emissive: selected ? 0x262626 : 0x000000,
      }));
    }
    return this.materials.get(key);
  }

  buildRoom(design) {
    const { width, depth, height } = design.room;
    this.roomGroup.clear();
    const floor = new THREE.Mesh(new THREE.PlaneGeometry(width, depth),
      // Pushed back in depth so the grid lines drawn on it never flicker into it.
      new THREE.MeshStandardMaterial({
        color: 0xd9c4a3, roughness: 0.9, polygonOffset: true, polygonOffsetFactor: 1, polygonOffsetUnits: 1,
      }));
    floor.rotation.x = -Math.PI / 2;
    this.roomGroup.add(floor);

    // Half-metre grid lines, to judge distances while placing furniture.
    const points = [];
    for (let x = -width / 2 + 0.5; x < width / 2 - 0.01; x += 0.5) {
      points.push(x, 0.002, -depth / 2, x, 0.002, depth / 2);
    }
    for (let z = -depth / 2 + 0.5; z < depth / 2 - 0.01; z += 0.5) {
      points.push(-width / 2, 0.002, z, width / 2, 0.002, z);
    }
    const grid = new THREE.BufferGeometry();
    grid.setAttribute('position', new THREE.Float32BufferAttribute(points, 3));
    this.roomGroup.add(new THREE.LineSegments(grid, new THREE.LineBasicMaterial({ color: 0xb9a283 })));

    // Each wall knows the side it faces into the room, so it can step aside when the
    // camera looks at the room from behind it. A wall is built from pieces around its
    // doors and windows; a window gets a pane of glass, a door its swing on the floor.
    const t = WALL_THICKNESS;
    const sides = {
      north: { length: width + 2 * t, centre: [0, -(depth + t) / 2], inward: new THREE.Vector3(0, 0, 1), offset: t },
      south: { length: width + 2 * t, centre: [0, (depth + t) / 2], inward: new THREE.Vector3(0, 0, -1), offset: t },
      west: { length: depth, centre: [-(width + t) / 2, 0], inward: new THREE.Vector3(1, 0, 0), offset: 0 },
      east: { length: depth, centre: [(width + t) / 2, 0], inward: new THREE.Vector3(-1, 0, 0), offset: 0 },
    };
    const wallMaterial = this.material(0xf4f1ea, false);
    const glass = new THREE.MeshStandardMaterial({ color: 0x9cc7e8, transparent: true, opacity: 0.45, roughness: 0.1 });
    const frameMaterial = this.material(0x8a6a4a, false);
    this.walls = Object.entries(sides).map(([side, shape]) => {
      const wall = new THREE.Group();
      const alongX = WALLS[side].along === 'x';
      wall.position.set(shape.centre[0], 0, shape.centre[1]);
      wall.userData.inward = shape.inward;
      // Box from a (distance along the wall from its start) to b, between heights y0 and y1.
      const box = (a, b, y0, y1, material, thickness = t) => {
        if (b - a < 0.001 || y1 - y0 < 0.001) return;
        const mesh = new THREE.Mesh(unitBox, material);
        const mid = -shape.length / 2 + (a + b) / 2;
        mesh.scale.set(alongX ? b - a : thickness, y1 - y0, alongX ? thickness : b - a);
        mesh.position.set(alongX ? mid : 0, (y0 + y1) / 2, alongX ? 0 : mid);
        wall.add(mesh);
      };
      const openings = design.openings.filter((o) => o.wall === side)
        .map((o) => ({ ...o, a: o.from + shape.offset, b: o.from + o.width + shape.offset }))
        .sort((p, q) => p.a - q.a);
      let at = 0;
      for (const o of openings) {
        box(at, Math.max(at, o.a), 0, height, wallMaterial);
        const a = Math.max(at, o.a);
        box(a, o.b, 0, o.sill, wallMaterial);
        box(a, o.b, o.sill + o.height, height, wallMaterial);
        if (o.type === 'window') box(a, o.b, o.sill, o.sill + o.height, glass, 0.02);
        else {
          this.addDoorSwing(side, design, o, frameMaterial);
          // Its frame, so the door shows as one from any side.
          const jamb = 0.05;
          box(a, a + jamb, 0, o.height, frameMaterial, t + 0.02);
          box(o.b - jamb, o.b, 0, o.height, frameMaterial, t + 0.02);
          box(a, o.b, o.height - jamb, o.height, frameMaterial, t + 0.02);
        }
        at = Math.max(at, o.b);
      }
      box(at, shape.length, 0, height, wallMaterial);
      this.roomGroup.add(wall);
      return wall;
    });
    this.addCompass(width, depth);
  }

  // The door's quarter circle on the floor, hinged at the door's start end.
  addDoorSwing(side, design, door, material) {
    const { width, depth } = design.room;
    const along = WALLS[side].along === 'x';
    const start = along ? -width / 2 : -depth / 2;
    const hinge = start + door.from;
    const [hx, hz] = {
      north: [hinge, -depth / 2], south: [hinge, depth / 2], west: [-width / 2, hinge], east: [width / 2, hinge],
    }[side];
    const inward = { north: [0, 1], south: [0, -1], west: [1, 0], east: [-1, 0] }[side];
    const dir = along ? [1, 0] : [0, 1];
    const points = [];
    for (let i = 0; i <= 16; i++) {
      const a = (i / 16) * (Math.PI / 2);
      const x = hx + door.width * (Math.cos(a) * dir[0] + Math.sin(a) * inward[0]);
      const z = hz + door.width * (Math.cos(a) * dir[1] + Math.sin(a) * inward[1]);
      points.push(new THREE.Vector3(x, 0.004, z));
    }
    points.push(new THREE.Vector3(hx, 0.004, hz));
    const geometry = new THREE.BufferGeometry().setFromPoints(points);
    this.roomGroup.add(new THREE.Line(geometry, new THREE.LineBasicMaterial({ color: material.color })));
    // The leaf, standing open into the room along the swing's end.
    const leaf = new THREE.Mesh(unitBox, this.material(DOOR, false));
    const leafThickness = 0.04;
    leaf.scale.set(along ? leafThickness : door.width, door.height, along ? door.width : leafThickness);
    leaf.position.set(hx + inward[0] * door.width / 2 + dir[0] * leafThickness / 2, door.height / 2,
      hz + inward[1] * door.width / 2 + dir[1] * leafThickness / 2);
    this.roomGroup.add(leaf);
  }

  // 北 南 西 东 on the floor along each wall, so that walls can be told apart.
  addCompass(width, depth) {
    const gap = -0.3;
    const marks = { 北: [0, -depth / 2 - gap], 南: [0, depth / 2 + gap], 西: [-width / 2 - gap, 0], 东: [width / 2 + gap, 0] };
    for (const [text, [x, z]] of Object.entries(marks)) {
      const canvas = document.createElement('canvas');
      canvas.width = canvas.height = 64;
      const g = canvas.getContext('2d');
      g.fillStyle = '#5d6975';
      g.font = 'bold 44px "Noto Sans CJK SC", sans-serif';
      g.textAlign = 'center';
      g.textBaseline = 'middle';
      g.fillText(text, 32, 34);
      const sprite = new THREE.Sprite(new THREE.SpriteMaterial({ map: new THREE.CanvasTexture(canvas) }));
      sprite.scale.set(0.45, 0.45, 1);
      sprite.position.set(x, 0.2, z);
      this.roomGroup.add(sprite);
    }
  }

  resize(host) {
    const { clientWidth: w, clientHeight: h } = host;
    if (w === 0 || h === 0) return;
    this.renderer.setSize(w, h, false);
    this.camera.aspect = w / h;
    this.camera.updateProjectionMatrix();
    if (this.room) this.keepAim?.();
    this.requestRender();
  }

  // Draws on demand rather than every frame: software GL is slow and the CPU is shared.
  requestRender() {
    if (this.renderPending) return;
    this.renderPending = true;
    requestAnimationFrame(() => {
      this.renderPending = false;
      for (const wall of this.walls) {
        const toCamera = this.camera.position.clone().sub(wall.position);
        this.seeThrough(wall, toCamera.dot(wall.userData.inward) <= 0);
      }
      this.renderer.render(this.scene, this.camera);
      if (!this.drawn) {
        this.drawn = true;
        performance.mark('kelvora:room-drawn');
      }
    });
  }

  // Swaps a wall's materials for see-through copies of them, or back.
  seeThrough(wall, near) {
    this.ghosts ??= new Map();
    wall.traverse((mesh) => {
      if (!mesh.isMesh) return;
      mesh.userData.solid ??= mesh.material;
      const solid = mesh.userData.solid;
      if (near && !this.ghosts.has(solid)) {
        const ghost = solid.clone();
        Object.assign(ghost, { transparent: true, opacity: NEAR_WALL_OPACITY, depthWrite: false });
        this.ghosts.set(solid, ghost);
      }
      mesh.material = near ? this.ghosts.get(solid) : solid;
    });
  }

  aim(event) {
    const rect = this.canvas.getBoundingClientRect();
    const ndc = new THREE.Vector2(((event.clientX - rect.left) / rect.width) * 2 - 1,
      -((event.clientY - rect.top) / rect.height) * 2 + 1);
    this.raycaster.setFromCamera(ndc, this.camera);
  }

  floorPoint(event) {
    this.aim(event);
    return this.raycaster.ray.intersectPlane(this.floorPlane, new THREE.Vector3());
  }

  onPointerDown(event) {
    if (event.button !== 0 || event.target !== this.canvas) return;
    this.aim(event);
    const hit = this.raycaster.intersectObjects(this.itemGroup.children, true)[0];
    if (!hit) {
      this.press = { x: event.clientX, y: event.clientY };
      return;
    }
    let group = hit.object;
    while (group.parent !== this.itemGroup) group = group.parent;
    const point = this.floorPoint(event);
    this.drag = {
      id: group.userData.id,
      dx: group.position.x - (point?.x ?? group.position.x),
      dz: group.position.z - (point?.z ?? group.position.z),
      x: event.clientX,
      y: event.clientY,
    };
    this.controls.enabled = false;
    this.canvas.setPointerCapture(event.pointerId);
    // Shift or Ctrl adds the piece to the selection, or takes it out.
    this.handlers.select(this.drag.id, { add: event.shiftKey || event.ctrlKey || event.metaKey });
    this.handlers.dragStart(this.drag.id);
  }

  onPointerMove(event) {
    if (!this.drag) return;
    // A click is no move: a piece off the centimetre grid (from a file) stays where it is.
    this.drag.moved ||= event.clientX !== this.drag.x || event.clientY !== this.drag.y;
    if (!this.drag.moved) return;
    const point = this.floorPoint(event);
    if (point) this.handlers.drag(this.drag.id, point.x + this.drag.dx, point.z + this.drag.dz, event.shiftKey);
  }

  onPointerUp(event) {
    if (this.drag) {
      this.onPointerMove(event); // the last moves may have been merged into the release
      const { id } = this.drag;
      this.drag = null;
      this.controls.enabled = true;
      this.handlers.dragEnd(id);
    } else if (this.press && Math.hypot(event.clientX - this.press.x, event.clientY - this.press.y) < CLICK_SLOP_PX) {
      this.handlers.select(null);
    }
    this.press = null;
  }
}
