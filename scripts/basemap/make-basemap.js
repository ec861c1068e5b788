// Converts Natural Earth's countries and land (npm world-atlas: TopoJSON at 1:110m, 1:50m and
// 1:10m; public domain) into the offline base map's file, decoded with topojson-client:
//   "ORVBMAP1", uint32 level count, then per level (coarse to fine)
//     uint32 land ring count, rings; uint32 border line count, lines
//   where a ring or line is int32 minX minY maxX maxY, uint32 n, n int32 (x, y) pairs;
//   then uint32 country count, per country
//     int32 label x, y; float32 area; uint16 ISO 3166 numeric code (0: none);
//     uint16 name length, the name in UTF-8.
// Coordinates are Web Mercator world points (256 wide at zoom 0, north-west at 0, 0) times
// 2^22, latitudes held within the Mercator limit; areas are in world points squared.
// Borders are the lines between two countries only, so coasts are not stroked twice.
// Usage: node make-basemap.js <node_modules folder> <output file>
'use strict';
const fs = require('fs');
const path = require('path');

const [modulesArg, output] = process.argv.slice(2);
if (!modulesArg || !output) {
  console.error('usage: node make-basemap.js <node_modules folder> <output file>');
  process.exit(2);
}
const modules = path.resolve(modulesArg);
const topojson = require(path.join(modules, 'topojson-client'));
const atlas = (name) => JSON.parse(fs.readFileSync(path.join(modules, 'world-atlas', name)));

const kScale = 2 ** 22;
const kMaxLat = 85.05112878;
const worldX = (lng) => ((lng + 180) / 360) * 256;
const worldY = (lat) => {
  const s = Math.sin((Math.max(-kMaxLat, Math.min(kMaxLat, lat)) * Math.PI) / 180);
  return (0.5 - Math.log((1 + s) / (1 - s)) / (4 * Math.PI)) * 256;
};
const project = ([lng, lat]) => [Math.round(worldX(lng) * kScale), Math.round(worldY(lat) * kScale)];

const chunks = [];
const u32 = (v) => { const b = Buffer.alloc(4); b.writeUInt32LE(v); chunks.push(b); };

// Consecutive points that quantise to the same place are dropped.
function quantised(coords) {
  const out = [];
  for (const c of coords) {
    const p = project(c);
    const last = out[out.length - 1];
    if (!last || last[0] !== p[0] || last[1] !== p[1]) out.push(p);
  }
  return out;
}

function writeRuns(runs) {
  u32(runs.length);
  for (const run of runs) {
    let minX = Infinity, minY = Infinity, maxX = -Infinity, maxY = -Infinity;
    for (const [x, y] of run) {
      minX = Math.min(minX, x), maxX = Math.max(maxX, x);
      minY = Math.min(minY, y), maxY = Math.max(maxY, y);
    }
    const b = Buffer.alloc(20 + 8 * run.length);
    b.writeInt32LE(minX, 0), b.writeInt32LE(minY, 4), b.writeInt32LE(maxX, 8);
    b.writeInt32LE(maxY, 12), b.writeUInt32LE(run.length, 16);
    run.forEach(([x, y], i) => { b.writeInt32LE(x, 20 + 8 * i), b.writeInt32LE(y, 24 + 8 * i); });
    chunks.push(b);
  }
}

// Natural Earth cuts the world at the antimeridian, but a merged ring can still step across
// it (Chukotka, Fiji) or run round a pole (Antarctica), and drawn as it stands it would cross
// the whole world. Each ring is made continuous instead (no step over 180 degrees), a ring
// round a pole is closed along that pole, and the ring is kept once for every copy of the
// world (shifted by 360 degrees) that overlaps the real one.
function continuous(ring) {
  const out = [];
  let shift = 0;
  ring.forEach(([lng, lat], i) => {
    if (i > 0) {
      const d = lng + shift - out[i - 1][0];
      if (d > 180) shift -= 360;
      else if (d < -180) shift += 360;
    }
    out.push([lng + shift, lat]);
  });
  return out;
}
function unwrapped(ring) {
  const out = continuous(ring);
  const first = out[0], last = out[out.length - 1];
  if (Math.abs(last[0] - first[0]) > 180) {
    const pole = out.reduce((sum, p) => sum + p[1], 0) < 0 ? -90 : 90;
    out.push([last[0], pole], [first[0], pole], first);
  }
  let min = Infinity, max = -Infinity;
  for (const [lng] of out) min = Math.min(min, lng), max = Math.max(max, lng);
  const copies = [];
  for (let s = -720; s <= 720; s += 360) {
    if (min + s < 180 && max + s > -180) copies.push(out.map(([lng, lat]) => [lng + s, lat]));
  }
  return copies;
}
// A line is cut where it jumps.
function cutAtJumps(line) {
  const parts = [[]];
  line.forEach((c, i) => {
    if (i > 0 && Math.abs(c[0] - line[i - 1][0]) > 180) parts.push([]);
    parts[parts.length - 1].push(c);
  });
  return parts;
}

function polygonsOf(geometry) {
  if (!geometry) return [];
  if (geometry.type === 'Polygon') return [geometry.coordinates];
  if (geometry.type === 'MultiPolygon') return geometry.coordinates;
  if (geometry.type === 'GeometryCollection') return geometry.geometries.flatMap(polygonsOf);
  return [];
}

function linesOf(geometry) {
  if (geometry.type === 'LineString') return [geometry.coordinates];
  if (geometry.type === 'MultiLineString') return geometry.coordinates;
  return [];
}

chunks.push(Buffer.from('ORVBMAP1', 'latin1'));
const levels = ['110m', '50m', '10m'];
u32(levels.length);
for (const level of levels) {
  const land = atlas(`land-${level}.json`);
  const landRings = [];
  for (const f of topojson.feature(land, land.objects.land).features) {
    for (const polygon of polygonsOf(f.geometry)) {
      for (const ring of polygon.flatMap(unwrapped)) {
        const q = quantised(ring);
        if (q.length >= 3) landRings.push(q);
      }
    }
  }
  writeRuns(landRings);
  const countries = atlas(`countries-${level}.json`);
  const borders = topojson.mesh(countries, countries.objects.countries, (a, b) => a !== b);
  writeRuns(linesOf(borders).flatMap(cutAtJumps).map(quantised).filter((l) => l.length >= 2));
}

// Planar area (shoelace) and centroid of a ring in world points.
function ringAreaCentroid(ring) {
  let a = 0, cx = 0, cy = 0;
  for (let i = 0, j = ring.length - 1; i < ring.length; j = i++) {
    const [x0, y0] = ring[j], [x1, y1] = ring[i];
    const f = x0 * y1 - x1 * y0;
    a += f, cx += (x0 + x1) * f, cy += (y0 + y1) * f;
  }
  return a === 0 ? { area: 0, x: ring[0][0], y: ring[0][1] } : { area: Math.abs(a / 2), x: cx / (3 * a), y: cy / (3 * a) };
}

// Where a ring crosses the horizontal line y, sorted.
function crossings(ring, y) {
  const xs = [];
  for (let i = 0, j = ring.length - 1; i < ring.length; j = i++) {
    const [x0, y0] = ring[j], [x1, y1] = ring[i];
    if ((y0 > y) !== (y1 > y)) xs.push(x0 + ((y - y0) / (y1 - y0)) * (x1 - x0));
  }
  return xs.sort((p, q) => p - q);
}

// A label point inside the country's largest polygon: its centroid when that lies inside,
// else the middle of the widest span across the polygon at the centroid's height.
function labelPoint(rings) {
  const outer = rings[0];
  const c = ringAreaCentroid(outer);
  const xs = crossings(outer, c.y);
  let best = null;
  for (let i = 0; i + 1 < xs.length; i += 2) {
    if (c.x >= xs[i] && c.x <= xs[i + 1]) return [c.x, c.y];
    if (!best || xs[i + 1] - xs[i] > best[1] - best[0]) best = [xs[i], xs[i + 1]];
  }
  return best ? [(best[0] + best[1]) / 2, c.y] : [c.x, c.y];
}

const named = atlas('countries-50m.json');
const countryRecords = [];
for (const f of topojson.feature(named, named.objects.countries).features) {
  const name = f.properties && f.properties.name;
  if (!name) continue;
  // Rings made continuous first: an island astride the antimeridian (Fiji's) is measured as
  // the small island it is, not as a band round the world, so the label lands on the land.
  const polygons = polygonsOf(f.geometry).map((p) =>
    p.map((r) => continuous(r).map(([lng, lat]) => [worldX(lng), worldY(lat)])));
  if (!polygons.length) continue;
  let total = 0, largest = null, largestArea = -1;
  for (const p of polygons) {
    const a = ringAreaCentroid(p[0]).area;
    total += a;
    if (a > largestArea) largestArea = a, largest = p;
  }
  let [x, y] = labelPoint(largest);
  x = ((x % 256) + 256) % 256;
  const bytes = Buffer.from(name, 'utf8').subarray(0, 65535);
  const b = Buffer.alloc(16);
  b.writeInt32LE(Math.round(x * kScale), 0), b.writeInt32LE(Math.round(y * kScale), 4);
  const code = Number(f.id);
  b.writeFloatLE(total, 8), b.writeUInt16LE(code > 0 && code < 1000 ? code : 0, 12);
  b.writeUInt16LE(bytes.length, 14);
  countryRecords.push(Buffer.concat([b, bytes]));
}
u32(countryRecords.length);
chunks.push(...countryRecords);

fs.writeFileSync(output, Buffer.concat(chunks));
