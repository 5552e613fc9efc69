#!/usr/bin/env bash
# Loading a recipes folder of 1,000 recipe documents (pretty-printed, keys sorted,
# as the store writes them; preset and custom destinations, some with a collection):
# `veltrane-bench recipes FOLDER` (load, migrate, sort, print every recipe as JSON)
# against `jq -c .` over the same files, in one hyperfine run. The recipes sheet loads
# on the main thread; the target is at most 1.5 × jq. The whole-process runs use
# veltrane-bench-recipes, the same load and listing built alone, since the full
# tool's start-up loads Qt Widgets, OpenCV and every codec, which no recipe load calls. The same command
# over an empty folder runs beside them: its own start-up. The recipes
# sheet's RecipeLibrary construction over the same folder (`--library`) runs beside
# them too and must stay within 1.5 × jq. Against the store's load alone (target
# 1.1 ×) it is timed inside one process, rounds alternating, since the start-up's
# spread between processes is larger than the difference looked for. The full
# tool's listing must equal the small one's.
#   bench/recipes-vs-jq.sh BUILD_DIR [PARENT_FOLDER]
BENCH_TMP=${2:-/var/tmp}
source "$(dirname "$0")/lib.sh"
build=${1:-build}
tool=$build/bench/veltrane-bench
recipes=$build/bench/veltrane-bench-recipes
mkdir "$work/Recipes" "$work/Empty"
python3 - "$work/Recipes" <<'PY'
import json, os, random, sys, uuid
folder = sys.argv[1]
rng = random.Random(7)
presets = [("instagram.post.square", 1), ("instagram.post.portrait", 1), ("shopify.product.square", 1), ("amazon.product.main", 1)]
workflows = ["optimise", "social", "ecommerce", "web", "convert", "metadata"]
for i in range(1000):
    identity = uuid.UUID(int=rng.getrandbits(128), version=4)
    destinations = [{"preset": {"id": p, "version": v}} for p, v in rng.sample(presets, rng.randint(1, 3))]
    for c in range(rng.randint(0, 2)):
        destinations.append({"custom": {"_0": {
            "id": f"custom-{c}", "name": f"Custom {c}",
            "size": {"exact": {"width": rng.randint(200, 4000), "height": rng.randint(200, 4000)}},
            "format": "webp" if c else "jpeg", "maxBytes": rng.randint(100_000, 2_000_000)}}})
    payload = {
        "id": str(identity).upper(), "name": f"Recipe {rng.randint(0, 999):03} {i}",
        "workflow": rng.choice(workflows), "origin": {"user": {}},
        "configuration": {
            "destinations": destinations, "fit": "fit", "upscaling": "prohibited",
            "padding": {"top": 0, "left": 0, "bottom": 0, "right": 0},
            "background": {"transparent": {}}, "format": {"perDestination": {}}, "colour": "preserve",
            "optimisation": {"fixedQuality": {"_0": round(rng.uniform(0.5, 0.95), 2)}},
            "metadataOnly": False, "naming": "{name}-{destination}", "folders": "perDestination",
            "collisions": "unique", "byteLimit": rng.randint(500_000, 5_000_000)}}
    if i % 3 == 0:
        payload["collectionName"] = f"Collection {i % 7}"
    document = {"kind": "veltrane.recipe", "schemaVersion": {"major": 1, "minor": 0}, "payload": payload}
    with open(os.path.join(folder, str(identity) + ".json"), "w") as out:
        json.dump(document, out, indent=2, sort_keys=True)
PY
"$tool" recipes "$work/Recipes" > "$work/listing.json"
"$recipes" "$work/Recipes" --library > "$work/library.json"
cmp -s "$work/listing.json" "$work/library.json" || { echo "the library lists otherwise than the store" >&2; exit 1; }
python3 - "$work/listing.json" <<'PY'
import json, sys
listing = json.load(open(sys.argv[1]))
assert len(listing["recipes"]) == 1000 and not listing["issues"], (len(listing["recipes"]), listing["issues"][:3])
PY
hyperfine --warmup 2 --runs ${RUNS:-20} --export-json "$work/times.json" \
  -n ours "$recipes $work/Recipes >/dev/null" \
  -n library "$recipes $work/Recipes --library >/dev/null" \
  -n jq "jq -c . $work/Recipes/*.json >/dev/null" \
  -n start-up "$recipes $work/Empty >/dev/null"
# The tool's own start-up is measured beside it; what is left is the loading the sheet waits for.
python3 - "$work/times.json" <<'PY'
import json, sys
runs = {r["command"]: r["median"] for r in json.load(open(sys.argv[1]))["results"]}
work = runs["ours"] - runs["start-up"]
print(f"medians: ours {runs['ours']:.3f} s, library {runs['library']:.3f} s, jq {runs['jq']:.3f} s, start-up {runs['start-up']:.3f} s")
library = runs["library"] - runs["start-up"]
print(f"whole process: {runs['ours'] / runs['jq']:.2f} x jq; without the tool's start-up: {work:.3f} s = {work / runs['jq']:.2f} x jq (target 1.5)")
print(f"RecipeLibrary: whole process {runs['library'] / runs['jq']:.2f} x jq (target 1.5); without the start-up {library:.3f} s = {library / runs['jq']:.2f} x jq")
PY
"$tool" recipes "$work/Recipes" --compare-library "${ROUNDS:-30}" > "$work/compare.json"
python3 - "$work/compare.json" <<'PY'
import json, sys
c = json.load(open(sys.argv[1]))
print(f"in process, {c['rounds']} rounds over {c['recipes']} recipes: store loadAll {c['loadAllMedianSeconds'] * 1000:.1f} ms, "
      f"RecipeLibrary construction {c['libraryMedianSeconds'] * 1000:.1f} ms = {c['ratio']:.3f} x loadAll (target 1.1)")
PY
