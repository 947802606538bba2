#!/usr/bin/env bash
# Builds the browser assets under src/web/static from the npm packages pinned in package.json:
#   js/htmx.min.js       the published minified htmx build
#   js/preload.min.js    the htmx preload extension's published minified build
#   katex/               KaTeX's script, stylesheet and its woff2 fonts (math typesetting)
#   fonts/*.woff2        the Outfit variable font, Latin and Latin Extended subsets
#   css/output.css       the compiled stylesheet (Tailwind CLI over css/input.css and the views)
#   favicon.png          the site icon, drawn here
# and checks that the Subresource Integrity value the layout gives the preload extension is
# the digest of the copied file. js/site.js is the site's own script and is not built here.
# The outputs are committed; rerun this after changing a view's classes or a package
# version. Safe to run repeatedly and from any directory.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

static=src/web/static
mods=node_modules

# Install scripts are not needed: the native parts of the CSS toolchain come as prebuilt packages.
if [[ -f package-lock.json ]]; then
  npm ci --ignore-scripts --no-audit --no-fund
else
  npm install --ignore-scripts --no-audit --no-fund
fi

mkdir -p "$static/js" "$static/fonts" "$static/css" "$static/katex/fonts"

install -m 0644 "$mods/htmx.org/dist/htmx.min.js" "$static/js/htmx.min.js"
install -m 0644 "$mods/htmx-ext-preload/dist/preload.min.js" "$static/js/preload.min.js"
# KaTeX: browsers that run its script all take woff2, the first format its stylesheet names.
install -m 0644 "$mods/katex/dist/katex.min.js" "$mods/katex/dist/katex.min.css" "$static/katex/"
rm -f "$static/katex/fonts/"*
install -m 0644 "$mods/katex/dist/fonts/"*.woff2 "$static/katex/fonts/"
install -m 0644 "$mods/@fontsource-variable/outfit/files/outfit-latin-wght-normal.woff2" \
  "$static/fonts/Outfit-Latin-Variable.woff2"
install -m 0644 "$mods/@fontsource-variable/outfit/files/outfit-latin-ext-wght-normal.woff2" \
  "$static/fonts/Outfit-LatinExt-Variable.woff2"

"$mods/.bin/tailwindcss" -i "$static/css/input.css" -o "$static/css/output.css" --minify

# Every class the views use must have made it into the stylesheet, together with the font faces
# and the inverted prose colours.
missing=0
classes="$(sed -n 's/^@source inline("\(.*\)");$/\1/p' "$static/css/input.css")"
for class in $classes; do
  selector=".${class//:/\\:}"
  if ! grep -qF -- "$selector" "$static/css/output.css"; then
    echo "output.css lacks the class $class" >&2
    missing=1
  fi
done
if [[ "$(grep -o '@font-face' "$static/css/output.css" | wc -l)" -ne 2 ]] ||
  ! grep -qF '.prose-invert' "$static/css/output.css"; then
  echo "output.css lacks the font faces or the prose-invert styles" >&2
  missing=1
fi
[[ "$missing" -eq 0 ]] || exit 1

# The icon: a white geometric "d" (ring and stem) on a black rounded square, 128 x 128 RGBA,
# transparent outside the square. Pure arithmetic with 4 x 4 supersampling, so every run writes
# the same bytes.
node - "$static/favicon.png" <<'JS'
'use strict';
const fs = require('node:fs');
const zlib = require('node:zlib');

const size = 128;
const sub = 4;

function inRoundedSquare(x, y) {
  const lo = 4, hi = 124, r = 28;
  if (x < lo || x > hi || y < lo || y > hi) return false;
  const cx = Math.min(Math.max(x, lo + r), hi - r);
  const cy = Math.min(Math.max(y, lo + r), hi - r);
  return (x - cx) ** 2 + (y - cy) ** 2 <= r * r;
}

function inLetter(x, y) {
  // Bowl: a ring around (62, 78).
  const d2 = (x - 62) ** 2 + (y - 78) ** 2;
  if (d2 <= 30 * 30 && d2 >= 16 * 16) return true;
  // Stem along the ring's right edge, with a round top.
  const left = 78, right = 92, top = 22, bottom = 108;
  const mid = (left + right) / 2, half = (right - left) / 2;
  if (x >= left && x <= right && y >= top + half && y <= bottom) return true;
  return (x - mid) ** 2 + (y - (top + half)) ** 2 <= half * half;
}

const raw = Buffer.alloc(size * (1 + size * 4));
for (let py = 0; py < size; py++) {
  const row = py * (1 + size * 4);
  raw[row] = 0; // filter: none
  for (let px = 0; px < size; px++) {
    let tile = 0, glyph = 0;
    for (let sy = 0; sy < sub; sy++) {
      for (let sx = 0; sx < sub; sx++) {
        const x = px + (sx + 0.5) / sub, y = py + (sy + 0.5) / sub;
        if (inRoundedSquare(x, y)) {
          tile++;
          if (inLetter(x, y)) glyph++;
        }
      }
    }
    const n = sub * sub;
    const o = row + 1 + px * 4;
    const grey = tile ? Math.round((255 * glyph) / tile) : 0;
    raw[o] = raw[o + 1] = raw[o + 2] = grey;
    raw[o + 3] = Math.round((255 * tile) / n);
  }
}

const crcTable = new Uint32Array(256).map((_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'ascii');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

const ihdr = Buffer.alloc(13);
ihdr.writeUInt32BE(size, 0);
ihdr.writeUInt32BE(size, 4);
ihdr[8] = 8; // bits per channel
ihdr[9] = 6; // RGBA
const png = Buffer.concat([
  Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
  chunk('IHDR', ihdr),
  chunk('IDAT', zlib.deflateSync(raw, { level: 9 })),
  chunk('IEND', Buffer.alloc(0)),
]);
fs.writeFileSync(process.argv[2], png);
JS

# The preload extension's SRI value, which the layout carries (src/web/layouts/base.cpp).
preload="$static/js/preload.min.js"
sri="$(node -e '
  const data = require("node:fs").readFileSync(process.argv[1]);
  process.stdout.write("sha384-" + require("node:crypto").createHash("sha384").update(data).digest("base64"));
' "$preload")"
version="$(node -p 'require("./node_modules/htmx-ext-preload/package.json").version')"
echo "htmx-ext-preload@$version dist/preload.min.js integrity: $sri"
if ! grep -qF -- "\"$sri\"" src/web/layouts/base.cpp; then
  echo "src/web/layouts/base.cpp does not carry the integrity value $sri" >&2
  exit 1
fi

ls -l "$static/js/"*.js "$static/fonts/"*.woff2 "$static/css/"*.css "$static/favicon.png"
du -sh "$static/katex"
