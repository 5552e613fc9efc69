// The same batch as `veltrane-bench batch`, through sharp in one long-lived Node
// process: each source resized and encoded to JPEG in memory, one after another,
// repeated. Prints the median seconds per image as JSON.
//   node bench/helpers/sharp-batch.js MODULE_DIR fill1080|bounded2048 REPEAT CONCURRENCY SRC...
// CONCURRENCY 0 keeps sharp's default (one thread per core).
// With FULL_DECODE=1 in the environment, a whole-image extract comes before the
// resize: sharp then skips its shrink-on-load and decodes every pixel, as ours
// must, which makes the comparison like for like.
'use strict';
const path = require('path');
const [moduleDir, shape, repeatText, concurrencyText, ...sources] = process.argv.slice(2);
const sharp = require(path.join(path.resolve(moduleDir), 'node_modules', 'sharp'));
sharp.cache(false); // every image is decoded afresh, as ours are
const concurrency = Number(concurrencyText);
if (concurrency > 0)
  sharp.concurrency(concurrency);

const fullDecode = process.env.FULL_DECODE === '1';
const sizes = new Map();

function pipeline(source) {
  const image = sharp(source);
  if (fullDecode)
    image.extract({left: 0, top: 0, ...sizes.get(source)});
  if (shape === 'fill1080')
    image.resize(1080, 1080, {fit: 'cover', position: 'centre'});
  else
    image.resize(2048, 2048, {fit: 'inside', withoutEnlargement: true});
  return image.jpeg({quality: 85}).toBuffer();
}

(async () => {
  if (fullDecode)
    for (const source of sources) {
      const {width, height} = await sharp(source).metadata();
      sizes.set(source, {width, height});
    }
  const times = [];
  let bytes = 0;
  for (let round = 0; round < Number(repeatText); ++round)
    for (const source of sources) {
      const start = process.hrtime.bigint();
      bytes = (await pipeline(source)).length;
      times.push(Number(process.hrtime.bigint() - start) / 1e9);
    }
  times.sort((a, b) => a - b);
  const middle = times.length >> 1;
  const median = times.length % 2 ? times[middle] : (times[middle - 1] + times[middle]) / 2;
  console.log(JSON.stringify({images: times.length, threads: sharp.concurrency(), medianSecondsPerImage: median,
                              lastOutputBytes: bytes, peakResidentMiB: process.resourceUsage().maxRSS / 1024}));
})();
