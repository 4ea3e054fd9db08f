// Reads LAS files with loaders.gl, a LAS reader this project did not write, and prints what it
// found as a JSON list, one entry a file: the header as the reader understood it, the bounding
// box it computes from the points, and every point's position and attributes. The tests
// compare this with the files' bytes. One process reads them all: loading the reader takes
// longer than reading a file.
import {load} from '@loaders.gl/core';
import {LASLoader} from '@loaders.gl/las';
import {readFileSync} from 'node:fs';

async function read(path) {
  const bytes = readFileSync(path);
  const buffer = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);
  // fp64: positions as the scaled doubles, not rounded to 32-bit floats; colorDepth 16: the
  // reader keeps the high byte of each 16-bit colour.
  const mesh = await load(buffer, LASLoader, {worker: false, las: {fp64: true, skip: 1, colorDepth: 16}});
  const h = mesh.loaderData;
  const column = (name) => (mesh.attributes[name] ? Array.from(mesh.attributes[name].value) : null);
  return {
    pointsCount: h.pointsCount,
    vertexCount: mesh.header.vertexCount,
    pointsOffset: h.pointsOffset,
    pointsFormatId: h.pointsFormatId,
    pointsStructSize: h.pointsStructSize,
    scale: h.scale,
    offset: h.offset,
    mins: h.mins,
    maxs: h.maxs,
    boundingBox: mesh.header.boundingBox,
    positions: column('POSITION'),
    intensity: column('intensity'),
    classification: column('classification'),
    color: column('COLOR_0'),
  };
}

const found = [];
for (const path of process.argv.slice(2)) found.push(await read(path));
process.stdout.write(JSON.stringify(found));
