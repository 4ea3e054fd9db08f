// Decodes LAZ files with laz-perf, the format's reference implementation compiled to
// WebAssembly (a decoder this project did not write), and writes each file's records as they
// come out, one after another, to FILE.lazperf beside it. Prints each file's point count and
// record length as a JSON list. One process decodes them all.
import {createRequire} from 'node:module';
import {readFileSync, writeFileSync} from 'node:fs';

const require = createRequire(import.meta.url);
const {createLazPerf} = require('laz-perf');
const lazperf = await createLazPerf();

const found = [];
for (const path of process.argv.slice(2)) {
  const bytes = readFileSync(path);
  const file = lazperf._malloc(bytes.length);
  lazperf.HEAPU8.set(bytes, file);
  const laszip = new lazperf.LASZip();
  laszip.open(file, bytes.length);
  const count = laszip.getCount();
  const length = laszip.getPointLength();
  const point = lazperf._malloc(length);
  const out = Buffer.alloc(count * length);
  for (let i = 0; i < count; ++i) {
    laszip.getPoint(point);
    out.set(lazperf.HEAPU8.subarray(point, point + length), i * length);
  }
  writeFileSync(path + '.lazperf', out);
  found.push({path, count, length, format: laszip.getPointFormat()});
  laszip.delete();
  lazperf._free(point);
  lazperf._free(file);
}
console.log(JSON.stringify(found));
