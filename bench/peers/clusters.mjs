// The peer of bench/clusters: supercluster indexes the same seeded points at every zoom up to
// 16 and answers the clusters of the whole world.
//   load {path}: reads the points (float64 latitude, longitude pairs) into GeoJSON features;
//                not timed by the benchmark.
//   run:         load (maxZoom 16) plus getClusters of the world at zoom 0; answers the
//                points the clusters and single points stand for.
import { readFileSync } from 'node:fs';
import Supercluster from 'supercluster';
import { serve } from './runner.mjs';

let features = [];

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
  run() {
    const index = new Supercluster({ maxZoom: 16 }).load(features);
    const clusters = index.getClusters([-180, -90, 180, 90], 0);
    let total = 0;
    for (const c of clusters) total += c.properties && c.properties.cluster ? c.properties.point_count : 1;
    return { total, clusters: clusters.length };
  },
});
