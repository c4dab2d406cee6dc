// Writes the page of a recording: page.html with the bundled viewer and the
// recording, as base64, put in it; run.glb gives run.html beside it. Prints
// the page's path.
import { readFile, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const [recording] = process.argv.slice(2);
if (!recording) {
  console.error('usage: tools/view RECORDING.glb');
  process.exit(2);
}
let bytes;
try {
  bytes = await readFile(recording);
} catch (error) {
  console.error(`view: cannot read ${recording}: ${error.message}`);
  process.exit(1);
}
if (bytes.length < 12 || bytes.readUInt32LE(0) !== 0x46546c67) {
  console.error(`view: ${recording} is not a glTF binary file`);
  process.exit(1);
}
const template = await readFile(path.join(here, 'page.html'), 'utf8');
// The script goes in last and whole: "</script" cannot occur in it unescaped.
const script = (await readFile(path.join(here, 'dist', 'viewer.js'), 'utf8')).replaceAll('</script', '<\\/script');
const page = template
  .replace('TITLE', () => path.basename(recording))
  .replace('RECORDING', () => bytes.toString('base64'))
  .replace('SCRIPT', () => script);
const output = path.join(path.dirname(recording), `${path.basename(recording, path.extname(recording))}.html`);
await writeFile(output, page);
console.log(path.resolve(output));
