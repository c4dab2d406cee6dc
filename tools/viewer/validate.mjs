// Validates glTF files with the Khronos glTF validator and prints each
// file's counts of errors and warnings and its messages; exits with 1 when
// any file has an error.
import { readFile } from 'node:fs/promises';
import validator from 'gltf-validator';

let failed = false;
for (const path of process.argv.slice(2)) {
  const report = await validator.validateBytes(new Uint8Array(await readFile(path)), { maxIssues: 50 });
  const { numErrors, numWarnings, messages } = report.issues;
  console.log(`${path}: ${numErrors} errors, ${numWarnings} warnings`);
  for (const message of messages) console.log(`  ${message.severity === 0 ? 'error' : 'note'} ${message.code} ${message.pointer ?? ''}: ${message.message}`);
  if (numErrors > 0) failed = true;
}
process.exit(failed ? 1 : 0);
