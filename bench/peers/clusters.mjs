// The peer of bench/clusters: supercluster indexes the same seeded points for one zoom and
// answers the clusters of one view at that zoom.
//   load {path}: reads the points (float64 latitude, longitude pairs) into GeoJSON features;
//                not timed by the benchmark.
//   run {zoom, view}: load (minZoom = maxZoom = zoom, the least it builds for one zoom) plus
//                getClusters of the view [west, south, east, north] at that zoom; answers the
//                clusters shown and the points they stand for.
//   check {zoom}: the points that the clusters of the whole world at that zoom, from the
//                last run's index, stand for (every point, when the index lost none).
import { readFileSync } from 'node:fs';
import Supercluster from 'supercluster';
import { serve } from './runner.mjs';

let features = [];
let index = null;

function pointsOf(clusters) {
  let total = 0;
  for (const c of clusters) total += c.properties && c.properties.cluster ? c.properties.point_count : 1;
  return total;
}

await serve({
  load({ path }) {
    const bytes = readFileSync(path);
    const values = new Float64Array(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.length));
    features = new Array(values.length / 2);
    for (let i = 0; i < features.length; i++) {
      features[i] = {
        type: 'Feature',
        properties: null,
        geometry: { type: 'Point', coordinates: [values[2 * i + 1], values[2 * i]] },
      };
    }
    return features.length;
  },
  run({ zoom, view }) {
    index = new Supercluster({ minZoom: zoom, maxZoom: zoom }).load(features);
    const clusters = index.getClusters(view, zoom);
    return { clusters: clusters.length, points: pointsOf(clusters) };
  },
  check({ zoom }) {
    return { points: pointsOf(index.getClusters([-180, -90, 180, 90], zoom)) };
  },
});
