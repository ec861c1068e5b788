// The peer of bench/kml: @xmldom/xmldom parses the same KML text, @tmcw/togeojson converts it
// to GeoJSON, and JSON.stringify writes it.
//   load {path}: reads the document's text; not timed by the benchmark.
//   run:         DOMParser + kml() + JSON.stringify; answers the features (placemarks) made
//                and the length of the JSON text.
import { readFileSync } from 'node:fs';
import { DOMParser } from '@xmldom/xmldom';
import { kml } from '@tmcw/togeojson';
import { serve } from './runner.mjs';

let text = '';

await serve({
  load({ path }) {
    text = readFileSync(path, 'utf8');
    return text.length;
  },
  run() {
    const document = new DOMParser().parseFromString(text, 'text/xml');
    const geojson = kml(document);
    const json = JSON.stringify(geojson);
    return { placemarks: geojson.features.length, json: json.length };
  },
});
