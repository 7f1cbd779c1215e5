// The 3D view: floor, walls and furniture drawn with three.js, an orbit camera, and
// picking and dragging of items on the floor. It draws what it is shown and reports what
// the user does through the handlers; the design itself lives in main.js.
import * as THREE from 'three';
import { OrbitControls } from 'three/addons/controls/OrbitControls.js';
import { CATALOG } from './catalog.js';

const WALL_THICKNESS = 0.1;
const CLICK_SLOP_PX = 5;
const unitBox = new THREE.BoxGeometry(1, 1, 1);

export class RoomView {
  // handlers: select(id or null), drag(id, x, z) while an item is dragged, dragEnd(id).
  constructor(host, handlers) {
    this.handlers = handlers;
    this.renderer = new THREE.WebGLRenderer({ antialias: true });
    this.renderer.setPixelRatio(window.devicePixelRatio);
    this.canvas = this.renderer.domElement;
    host.appendChild(this.canvas);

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

    this.camera = new THREE.PerspectiveCamera(45, 1, 0.1, 200);
    this.controls = new OrbitControls(this.camera, this.canvas);
    this.controls.maxPolarAngle = Math.PI * 0.47; // keep the camera above the floor
    this.controls.minDistance = 2;
    this.controls.maxDistance = 30;
    this.controls.addEventListener('change', () => this.requestRender());

    this.raycaster = new THREE.Raycaster();
    this.floorPlane = new THREE.Plane(new THREE.Vector3(0, 1, 0), 0);
    // Capture on the host runs before the orbit controls see the press on the canvas,
    // so a press on an item drags the item instead of turning the camera.
    host.addEventListener('pointerdown', (e) => this.onPointerDown(e), { capture: true });
    this.canvas.addEventListener('pointermove', (e) => this.onPointerMove(e));
    this.canvas.addEventListener('pointerup', (e) => this.onPointerUp(e));
    this.canvas.addEventListener('pointercancel', (e) => this.onPointerUp(e));
    new ResizeObserver(() => this.resize(host)).observe(host);
  }

  show(design, selectedId) {
    const { width, depth, height } = design.room;
    const roomKey = `${width}x${depth}x${height}`;
    if (roomKey !== this.roomKey) {
      this.roomKey = roomKey;
      this.buildRoom(width, depth, height);
      const span = Math.max(width, depth);
      this.camera.position.set(span * 0.6, span * 1.2, span * 1.5);
      this.controls.target.set(0, 0, 0);
      this.controls.update();
    }
    this.itemGroup.clear();
    this.itemsById.clear();
    for (const item of design.items) {
      const group = new THREE.Group();
      group.userData.id = item.id;
      const kind = CATALOG[item.kind];
      for (const [w, h, d, x, y, z, color] of kind.parts) {
        const mesh = new THREE.Mesh(unitBox, this.material(color ?? kind.color, item.id === selectedId));
        mesh.scale.set(w, h, d);
        mesh.position.set(x, y, z);
        group.add(mesh);
      }
      if (item.id === selectedId) this.addSelectionFrame(group, kind);
      this.itemGroup.add(group);
      this.itemsById.set(item.id, group);
      this.place(item);
    }
    this.requestRender();
  }

  // Moves an item's model without rebuilding the scene (used while dragging).
  place(item) {
    const group = this.itemsById.get(item.id);
    if (!group) return;
    group.position.set(item.x, 0, item.z);
    group.rotation.y = (-item.rotation * Math.PI) / 180; // clockwise seen from above
    this.requestRender();
  }

  // An orange frame on the floor around the selected item, turning with it.
  addSelectionFrame(group, kind) {
    const margin = 0.08;
    const bar = 0.04;
    const w = kind.width + 2 * margin;
    const d = kind.depth + 2 * margin;
    const material = this.material(0xff8c1a, false);
    for (const [sx, sz, x, z] of [[w, bar, 0, -d / 2], [w, bar, 0, d / 2], [bar, d, -w / 2, 0], [bar, d, w / 2, 0]]) {
      const mesh = new THREE.Mesh(unitBox, material);
      mesh.scale.set(sx, 0.01, sz);
      mesh.position.set(x, 0.005, z);
      mesh.raycast = () => {}; // the frame is not part of the item when picking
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

  buildRoom(width, depth, height) {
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
    // camera looks at the room from behind it.
    const wallMaterial = new THREE.MeshStandardMaterial({ color: 0xf4f1ea, roughness: 0.95 });
    const t = WALL_THICKNESS;
    const specs = [
      [width + 2 * t, t, 0, -(depth + t) / 2, new THREE.Vector3(0, 0, 1)],
      [width + 2 * t, t, 0, (depth + t) / 2, new THREE.Vector3(0, 0, -1)],
      [t, depth, -(width + t) / 2, 0, new THREE.Vector3(1, 0, 0)],
      [t, depth, (width + t) / 2, 0, new THREE.Vector3(-1, 0, 0)],
    ];
    this.walls = specs.map(([w, d, x, z, inward]) => {
      const wall = new THREE.Mesh(unitBox, wallMaterial);
      wall.scale.set(w, height, d);
      wall.position.set(x, height / 2, z);
      wall.userData.inward = inward;
      this.roomGroup.add(wall);
      return wall;
    });
  }

  resize(host) {
    const { clientWidth: w, clientHeight: h } = host;
    if (w === 0 || h === 0) return;
    this.renderer.setSize(w, h, false);
    this.camera.aspect = w / h;
    this.camera.updateProjectionMatrix();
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
        wall.visible = toCamera.dot(wall.userData.inward) > 0;
      }
      this.renderer.render(this.scene, this.camera);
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
    const group = hit.object.parent;
    const point = this.floorPoint(event);
    this.drag = {
      id: group.userData.id,
      dx: group.position.x - (point?.x ?? group.position.x),
      dz: group.position.z - (point?.z ?? group.position.z),
    };
    this.controls.enabled = false;
    this.canvas.setPointerCapture(event.pointerId);
    this.handlers.select(this.drag.id);
  }

  onPointerMove(event) {
    if (!this.drag) return;
    const point = this.floorPoint(event);
    if (point) this.handlers.drag(this.drag.id, point.x + this.drag.dx, point.z + this.drag.dz);
  }

  onPointerUp(event) {
    if (this.drag) {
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
