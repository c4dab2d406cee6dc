// Opens the page of a recording in headless Chromium, seeks to the start and
// to the end, and checks from the screenshots' pixels that every moving body
// is drawn where the recording puts it: its colour at its recorded position,
// the background or the floor where it is at the other time; then that a
// click on a body names it and that play and pause run and stop the clock. With
// --screenshot FILE, also saves the page at the given --at time for the docs.
// Exits with 77, which the test runner counts as skipped, without a browser.
import { existsSync } from 'node:fs';
import { readFile, writeFile } from 'node:fs/promises';
import { pathToFileURL } from 'node:url';
import puppeteer from 'puppeteer-core';
import { PNG } from 'pngjs';

const args = process.argv.slice(2);
const option = (name) => {
  const index = args.indexOf(name);
  return index >= 0 ? args.splice(index, 2)[1] : undefined;
};
const browserPath = option('--browser') ?? process.env.KINETARIUM_BROWSER ?? '/usr/bin/chromium';
const screenshotPath = option('--screenshot');
const screenshotTime = Number(option('--at') ?? 0.45);
const [recordingPath, pagePath] = args;
if (!existsSync(browserPath)) {
  console.log(`SKIPPED: no browser at ${browserPath}; install Debian's chromium (bash tools/setup) to run this test`);
  process.exit(77);
}

// The moving bodies of the recording and their first and last positions,
// read from the file itself.
function movingBodies(bytes) {
  const jsonLength = bytes.readUInt32LE(12);
  const gltf = JSON.parse(bytes.subarray(20, 20 + jsonLength).toString('utf8'));
  const binary = bytes.subarray(20 + jsonLength + 8);
  const read = (index, element) => {
    const accessor = gltf.accessors[index];
    const view = gltf.bufferViews[accessor.bufferView];
    const start = (view.byteOffset ?? 0) + (accessor.byteOffset ?? 0);
    const size = { SCALAR: 1, VEC3: 3, VEC4: 4 }[accessor.type];
    const at = start + element * size * 4;
    return Array.from({ length: size }, (_, i) => binary.readFloatLE(at + i * 4));
  };
  const animation = gltf.animations[0];
  const moving = [];
  gltf.nodes.forEach((node, index) => {
    if (!node.extras?.dynamic) return;
    const channel = animation.channels.find((c) => c.target.node === index && c.target.path === 'translation');
    const sampler = animation.samplers[channel.sampler];
    const count = gltf.accessors[sampler.output].count;
    moving.push({ id: node.extras.body, size: node.extras.size, first: read(sampler.output, 0), last: read(sampler.output, count - 1) });
  });
  return moving;
}

// The dynamic material, lit; and the page's background.
const orange = ([r, g, b]) => r > 150 && r - b > 80 && r > g + 30;
const background = ([r, g, b]) => r > 235 && g > 235 && b > 235;

const bytes = await readFile(recordingPath);
const bodies = movingBodies(bytes);
if (!bodies.length) throw new Error(`${recordingPath} has no moving bodies`);

const browser = await puppeteer.launch({
  executablePath: browserPath,
  args: ['--no-sandbox', '--use-angle=swiftshader', '--enable-unsafe-swiftshader', '--disable-gpu-sandbox'],
});
let failures = 0;
try {
  const page = await browser.newPage();
  await page.setViewport({ width: 1000, height: 640 });
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  page.on('requestfailed', (request) => errors.push(`fetched ${request.url()}`));
  await page.goto(pathToFileURL(pagePath).href);
  await page.evaluate(() => window.kinetariumViewer.ready);
  const duration = await page.evaluate(() => window.kinetariumViewer.duration());

  async function shot(time) {
    await page.evaluate((t) => window.kinetariumViewer.seek(t), time);
    const png = PNG.sync.read(Buffer.from(await page.screenshot({ type: 'png' })));
    return async ([x, y, z]) => {
      const p = await page.evaluate((...v) => window.kinetariumViewer.project(...v), x, y, z);
      const px = Math.round(p.x), py = Math.round(p.y);
      const i = (py * png.width + px) * 4;
      return { x: px, y: py, colour: [png.data[i], png.data[i + 1], png.data[i + 2]] };
    };
  }
  const check = (condition, text) => {
    console.log(`${condition ? 'ok  ' : 'FAIL'} ${text}`);
    if (!condition) failures += 1;
  };

  const atStart = await shot(0);
  for (const body of bodies) {
    const here = await atStart(body.first);
    const later = await atStart(body.last);
    check(orange(here.colour), `t = 0: body ${body.id} drawn at its recorded position (${body.first.map((v) => v.toFixed(2))}), pixel ${here.x},${here.y} is ${here.colour}`);
    check(!orange(later.colour), `t = 0: nothing of body ${body.id} where it ends, pixel ${later.x},${later.y} is ${later.colour}`);
    check(body.first[1] - body.size[1] / 2 > 0.5, `t = 0: body ${body.id} starts above the floor (bottom at y = ${(body.first[1] - body.size[1] / 2).toFixed(2)})`);
  }
  const atEnd = await shot(duration);
  for (const body of bodies) {
    const here = await atEnd(body.last);
    const start = await atEnd(body.first);
    // Just in front of the body's bottom edge: the floor's top.
    const front = [body.last[0], body.last[1] - body.size[1] / 2, body.last[2] + body.size[2] / 2 + 0.2];
    const floor = await atEnd(front);
    check(orange(here.colour), `t = ${duration.toFixed(2)}: body ${body.id} drawn at its recorded position (${body.last.map((v) => v.toFixed(2))}), pixel ${here.x},${here.y} is ${here.colour}`);
    check(!orange(start.colour), `t = ${duration.toFixed(2)}: nothing of body ${body.id} where it started, pixel ${start.x},${start.y} is ${start.colour}`);
    check(Math.abs(body.last[1] - body.size[1] / 2) < 0.05 && !orange(floor.colour) && !background(floor.colour),
          `t = ${duration.toFixed(2)}: body ${body.id} rests on the floor (bottom at y = ${(body.last[1] - body.size[1] / 2).toFixed(3)}), the floor in front of it is ${floor.colour}`);
  }

  // A click on a body shows its id and position.
  const target = await atEnd(bodies[0].last);
  await page.mouse.click(target.x, target.y);
  const selection = await page.evaluate(() => window.kinetariumViewer.selection());
  check(selection.startsWith(`body ${bodies[0].id} at t = `), `a click on body ${bodies[0].id} shows "${selection}"`);
  // Play runs the clock at the chosen speed until Pause stops it.
  await page.evaluate((t) => window.kinetariumViewer.seek(t), 0);
  await page.select('#speed', '4');
  await page.click('#play');
  // A loaded machine can take far longer than a frame to draw one, and longer
  // still to answer the test, so the page itself waits (up to 20 s) for the
  // clock to pass 1 s and presses Pause in the same frame.
  const paused = await page.evaluate(() => new Promise((resolve) => {
    const started = performance.now();
    const wait = () => {
      if (window.kinetariumViewer.time() > 1.0) {
        document.getElementById('play').click();
        resolve(window.kinetariumViewer.time());
      } else if (performance.now() - started > 20000) {
        resolve(-1);
      } else {
        requestAnimationFrame(wait);
      }
    };
    requestAnimationFrame(wait);
  }));
  const ran = paused >= 0;
  // Let a few frames pass: a paused clock must not move in them.
  await page.evaluate(() => new Promise((resolve) => {
    let frames = 0;
    const next = () => (++frames === 5 ? resolve() : requestAnimationFrame(next));
    requestAnimationFrame(next);
  }));
  const later = await page.evaluate(() => window.kinetariumViewer.time());
  check(ran && paused > 1.0 && paused < duration && later === paused,
        `playing at 4× ${ran ? `reached t = ${paused.toFixed(2)}` : 'did not pass t = 1 in 20 s'}, and paused it stays at ${later.toFixed(2)}`);
  check(errors.length === 0, `no page errors or requests: ${errors.join('; ') || 'none'}`);

  if (screenshotPath) {
    await page.evaluate((t) => window.kinetariumViewer.seek(t), screenshotTime);
    await writeFile(screenshotPath, await page.screenshot({ type: 'png' }));
    console.log(`wrote ${screenshotPath}`);
  }
} finally {
  await browser.close();
}
process.exit(failures ? 1 : 0);
