// The page that plays a flight recording: the glTF file embedded in the page
// is loaded into a three.js scene with an orbit camera and a ground grid; a
// bar plays, pauses, seeks and sets the speed; the list of bodies and a click
// on a body show its id and position at the current time.
import * as THREE from 'three';
import { GLTFLoader } from 'three/examples/jsm/loaders/GLTFLoader.js';
import { OrbitControls } from 'three/examples/jsm/controls/OrbitControls.js';

const $ = (id) => document.getElementById(id);
const canvas = $('view');
const renderer = new THREE.WebGLRenderer({ canvas, antialias: true, preserveDrawingBuffer: true });
renderer.setPixelRatio(window.devicePixelRatio);
const scene = new THREE.Scene();
scene.background = new THREE.Color(0xf2f3f5);
scene.add(new THREE.HemisphereLight(0xffffff, 0x6d7380, 1.8));
const sun = new THREE.DirectionalLight(0xffffff, 2.0);
sun.position.set(0.5, 1, 0.3);
scene.add(sun);
const camera = new THREE.PerspectiveCamera(45, 1, 0.05, 5000);
const controls = new OrbitControls(camera, canvas);

let mixer = null;
let action = null;
let duration = 0;
let time = 0;
let playing = false;
let selected = null;
const bodies = [];  // { id, node, item }

function decodeRecording() {
  const text = atob($('recording').textContent.trim());
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; ++i) bytes[i] = text.charCodeAt(i);
  return bytes.buffer;
}

function resize() {
  const { clientWidth: width, clientHeight: height } = canvas;
  renderer.setSize(width, height, false);
  camera.aspect = width / height;
  camera.updateProjectionMatrix();
}

// Places the camera on the moving bodies over the whole recording, or on
// everything when nothing moves, seen from the front, a little above.
function frame(root) {
  const bounds = new THREE.Box3();
  const moving = bodies.filter((body) => body.node.userData.dynamic);
  for (const sample of [0, duration / 2, duration]) {
    seek(sample);
    for (const body of moving.length ? moving : bodies) bounds.expandByObject(body.node);
  }
  if (bounds.isEmpty()) bounds.setFromObject(root);
  if (bounds.isEmpty()) bounds.set(new THREE.Vector3(-1, -1, -1), new THREE.Vector3(1, 1, 1));
  const centre = bounds.getCenter(new THREE.Vector3());
  const radius = Math.max(bounds.getSize(new THREE.Vector3()).length() / 2, 0.5);
  const distance = radius / Math.sin(THREE.MathUtils.degToRad(camera.fov / 2)) * 1.4;
  camera.position.copy(centre).add(new THREE.Vector3(0.25, 0.45, 1).normalize().multiplyScalar(distance));
  camera.near = distance / 100;
  camera.far = distance * 100;
  camera.updateProjectionMatrix();
  controls.target.copy(centre);
  controls.update();
  // A grid of 1 m squares on the ground, at the lowest point of what moves
  // (or y = 0 if that is lower), lifted a hair so that a floor body there
  // does not flicker through it.
  const size = Math.max(10, Math.ceil(radius * 4));
  const grid = new THREE.GridHelper(size, size, 0x7d838f, 0xa9aeb8);
  grid.position.set(Math.round(centre.x), Math.min(0, bounds.min.y) + radius * 0.002, Math.round(centre.z));
  scene.add(grid);
  seek(0);
}

function positionOf(body) {
  return body.node.getWorldPosition(new THREE.Vector3());
}

function showSelection() {
  for (const body of bodies) body.item.classList.toggle('selected', body === selected);
  if (!selected) {
    $('selection').textContent = 'Click a body to see its id and position.';
    return;
  }
  const p = positionOf(selected);
  $('selection').textContent = `body ${selected.id} at t = ${time.toFixed(3)} s: ` +
    `x ${p.x.toFixed(3)}, y ${p.y.toFixed(3)}, z ${p.z.toFixed(3)}`;
}

function seek(t) {
  time = Math.min(Math.max(t, 0), duration);
  if (mixer) {
    // A clip played to its end pauses itself; seeking starts it again.
    action.paused = false;
    mixer.setTime(time);
  }
  scene.updateMatrixWorld(true);
  $('time').value = String(time);
  $('clock').textContent = `${time.toFixed(2)} / ${duration.toFixed(2)} s`;
  showSelection();
}

function select(body) {
  selected = body;
  showSelection();
}

function bodyOf(object) {
  for (let node = object; node; node = node.parent)
    if (node.userData && node.userData.body !== undefined) return bodies.find((body) => body.node === node);
  return null;
}

function pick(event) {
  const rect = canvas.getBoundingClientRect();
  const pointer = new THREE.Vector2(((event.clientX - rect.left) / rect.width) * 2 - 1,
                                    -((event.clientY - rect.top) / rect.height) * 2 + 1);
  const raycaster = new THREE.Raycaster();
  raycaster.setFromCamera(pointer, camera);
  const hit = raycaster.intersectObjects(bodies.map((body) => body.node), true).find((h) => h.object.visible);
  select(hit ? bodyOf(hit.object) : null);
}

function setPlaying(on) {
  playing = on;
  $('play').textContent = playing ? 'Pause' : 'Play';
}

function load(gltf) {
  const root = gltf.scene;
  scene.add(root);
  root.traverse((node) => {
    if (node.userData.body === undefined) return;
    const item = document.createElement('li');
    const kind = node.userData.shape ? ` ${node.userData.shape}` : '';
    item.textContent = `body ${node.userData.body}${kind}${node.userData.dynamic ? '' : ', static'}`;
    const body = { id: node.userData.body, node, item };
    item.addEventListener('click', () => select(body));
    $('bodies').appendChild(item);
    bodies.push(body);
  });
  if (gltf.animations.length) {
    mixer = new THREE.AnimationMixer(root);
    action = mixer.clipAction(gltf.animations[0]);
    action.setLoop(THREE.LoopOnce);
    action.clampWhenFinished = true;
    action.play();
    duration = gltf.animations[0].duration;
  }
  $('time').max = String(duration);
  resize();
  frame(root);
}

let last = performance.now();
function tick(now) {
  // A frame that comes late (a hidden tab, a busy machine) moves the clock
  // by a tenth of a second at most, rather than leaping ahead.
  const elapsed = Math.min((now - last) / 1000, 0.1);
  last = now;
  if (playing && duration > 0) {
    const next = time + elapsed * Number($('speed').value);
    seek(next >= duration ? duration : next);
    if (next >= duration) setPlaying(false);
  }
  controls.update();
  renderer.render(scene, camera);
  requestAnimationFrame(tick);
}

$('play').addEventListener('click', () => {
  if (!playing && time >= duration) seek(0);
  setPlaying(!playing);
});
$('time').addEventListener('input', () => seek(Number($('time').value)));
canvas.addEventListener('click', pick);
window.addEventListener('resize', resize);

// What a test drives: seeking, drawing now, and where a point of the world
// lands on the canvas, in CSS pixels from its top left corner.
const ready = new Promise((resolve, reject) => {
  new GLTFLoader().parse(decodeRecording(), '', (gltf) => {
    load(gltf);
    requestAnimationFrame(tick);
    resolve();
  }, reject);
});
window.kinetariumViewer = {
  ready,
  duration: () => duration,
  bodies: () => bodies.map((body) => body.id),
  seek: (t) => {
    seek(t);
    renderer.render(scene, camera);
  },
  select: (id) => select(bodies.find((body) => body.id === id) ?? null),
  selection: () => $('selection').textContent,
  time: () => time,
  project: (x, y, z) => {
    const point = new THREE.Vector3(x, y, z).project(camera);
    const rect = canvas.getBoundingClientRect();
    return { x: rect.left + (point.x + 1) / 2 * rect.width, y: rect.top + (1 - point.y) / 2 * rect.height };
  },
};
