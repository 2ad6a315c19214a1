#!/usr/bin/env bash
# Measures what the README's Limits say about codes: the example host
# program (`./build.sh demo codes`) over codes turned every 5 degrees from 0
# to 355 at 2 to 5 pixels a module, and over pictures without a code.
#
#   scripts/codes_sweep.sh [OUT_DIR]        (default build/native/codes_sweep)
#
# DEMO=path runs another build's qvivs_demo over the same pictures (made
# once in OUT_DIR/pictures by this build's qvivs_render_code); JOBS demo
# runs go at once (default 2). Codes drawn by the project's renderer always;
# those with their text printed under the bars, the 8 x 32 Data Matrix and
# the ITF-14 in its bearer box need zint (Debian package zint), and are
# left out, with a line saying so, without it.
#
# Prints per kind and module size the pictures read right, read WRONG
# (another text printed) and not read, with the turns of the last two, then
# what the pictures without a code printed and the pictures a second with
# and without codes; OUT_DIR/results.tsv holds every picture's lines.
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BIN="$ROOT/build/native/examples"
OUT="${1:-$ROOT/build/native/codes_sweep}"
DEMO="${DEMO:-$BIN/qvivs_demo}"
JOBS="${JOBS:-2}"
RENDER="$BIN/qvivs_render_code"
PICS="$OUT/pictures"

for tool in "$DEMO" "$RENDER" "$BIN/qvivs_make_default"; do
  [ -x "$tool" ] || { echo "missing $tool: build it (./build.sh build native)" >&2; exit 2; }
done
mkdir -p "$PICS" "$OUT/runs"
"$BIN/qvivs_make_default" "$OUT/tree" > /dev/null
CFG="$OUT/tree/cfg/codes.json"
HAVE_ZINT=0
if command -v zint > /dev/null; then HAVE_ZINT=1; else echo "zint missing: its kinds left out"; fi

# kind|drawn by|format or zint type|text. The texts are this script's own.
KINDS=(
  "qr|render|QR|SWEEP QR 2718"
  "datamatrix|render|DATAMATRIX|SWEEP DM 0042"
  "code128|render|CODE128|SWP-128-7731"
  "ean13|render|EAN13|4006381333931"
  "itf14|render|ITF14|10012345000017"
  "dm8x32|zint|71 --vers=26|8X32 SWEEP"
  "itf14_digits|zint|89|1540014128876"
  "code39_digits|zint|8|FENNEL 2207"
)
EAN13=(4601239876501 5901234123457 8712345678906 0084000000888 9780201379624
       7622210449283 3017620422003 5449000000996 4006381333931 0012345678905)
CODE128=("WHARF 31/b" "SPOOL-63R-MAGPIE" "QV-7712-ALPHA" "LOT 5590/K" "box-18-river"
         "PALLET 0042" "A1B2C3D4E5" "crate/77/north" "SHIP-2026-11" "ref 4411 Q")
for n in "${EAN13[@]}"; do KINDS+=("ean13_digits_$n|zint|13|${n:0:12}"); done
for t in "${CODE128[@]}"; do KINDS+=("code128_digits_${t//[^A-Za-z0-9]/_}|zint|20|$t"); done

# The texts a kind's picture may print (|-separated): EAN-13 with its
# check digit, or as the UPC-A it is when it starts with 0; zint's ITF-14
# with its check digit.
expected() {
  local kind="$1" text="$2"
  case "$kind" in
    ean13_digits_0*) echo "${kind#ean13_digits_}|${kind#ean13_digits_0}" ;;
    ean13_digits_*) echo "${kind#ean13_digits_}" ;;
    itf14_digits) echo "15400141288763" ;;
    *) echo "$text" ;;
  esac
}

# Renders one turned picture: the renderer's own code, or zint's picture
# placed by the renderer, on 640 x 480 paper or larger where it does not fit.
render() {
  local out="$1" by="$2" format="$3" text="$4" module="$5" degrees="$6" code=()
  if [ "$by" = zint ]; then
    local png="$PICS/zint_${out##*/}"
    # zint draws 2 pixels a module at scale 1.
    # shellcheck disable=SC2086
    zint -b $format --scale="$(awk "BEGIN{print $module/2}")" -d "$text" -o "$png" > /dev/null
    code=(PNG "$png")
  else
    code=("$format" "$text")
  fi
  local size
  for size in 640x480 960x720 1280x960 1920x1440; do
    if "$RENDER" "${code[@]}" "$out" --size "$module" --rotate "$degrees" --picture "$size" \
      > /dev/null 2>&1; then
      [ "$by" = zint ] && rm -f "$png"
      return 0
    fi
  done
  echo "cannot render $out" >&2
  return 1
}

# Pictures, made once: NAME.png with NAME = kind@module@degrees.
for entry in "${KINDS[@]}"; do
  IFS='|' read -r kind by format text <<< "$entry"
  [ "$by" = zint ] && [ "$HAVE_ZINT" = 0 ] && continue
  for module in 2 3 4 5; do
    for degrees in $(seq 0 5 355); do
      name="$kind@$module@$degrees"
      [ -f "$PICS/$name.png" ] || render "$PICS/$name.png" "$by" "$format" "$text" "$module" \
        "$degrees"
    done
  done
done
for seed in $(seq 1 240); do
  [ -f "$PICS/nocode_noise@0@$seed.png" ] ||
    "$RENDER" "$PICS/nocode_noise@0@$seed.png" --paper "noise:$seed" > /dev/null
done
for seed in $(seq 1 20); do
  [ -f "$PICS/nocode_photo1080@0@$seed.png" ] ||
    "$RENDER" "$PICS/nocode_photo1080@0@$seed.png" --paper "photo:$seed" --picture 1920x1080 \
      > /dev/null
  [ -f "$PICS/photo1080_qr@3@$seed.png" ] ||
    "$RENDER" QR "PHOTO $seed" "$PICS/photo1080_qr@3@$seed.png" --paper "photo:$seed" \
      --picture 1920x1080 --size 3 --margin 20 > /dev/null
done
for stripe in 1 2 3 4 5 6 8 10 12 16; do
  [ -f "$PICS/nocode_stripes@0@$stripe.png" ] ||
    "$RENDER" "$PICS/nocode_stripes@0@$stripe.png" --paper "stripes:$stripe" > /dev/null
done
[ -f "$PICS/nocode_blank@0@0.png" ] || "$RENDER" "$PICS/nocode_blank@0@0.png" > /dev/null

# TABLE_ONLY=1 makes the tables again from OUT_DIR/results.tsv.
if [ "${TABLE_ONLY:-0}" != 1 ]; then
# One demo run a group of pictures; each result line names its picture.
run_group() {
  local group="$1" list=()
  mapfile -t list < <(ls "$PICS" | grep -E "^$group@" | sort)
  local start end
  start=$(date +%s.%N)
  "$DEMO" --cfg "$CFG" --quiet "${list[@]/#/$PICS/}" > "$OUT/runs/$group.out" 2> /dev/null || true
  end=$(date +%s.%N)
  echo "$group ${#list[@]} $(awk "BEGIN{print $end-$start}")" > "$OUT/runs/$group.time"
  awk -v names="$(printf '%s\n' "${list[@]}")" '
    BEGIN { n = split(names, name, "\n") }
    { i = $2 + 1; line[i] = line[i] (line[i] == "" ? "" : " | ") substr($0, index($0, $3)) }
    END { for (i = 1; i <= n; ++i) print name[i] "\t" line[i] }' "$OUT/runs/$group.out" \
    > "$OUT/runs/$group.tsv"
}
export -f run_group
export PICS OUT DEMO CFG
groups=()
for entry in "${KINDS[@]}"; do
  IFS='|' read -r kind by _ _ <<< "$entry"
  [ "$by" = zint ] && [ "$HAVE_ZINT" = 0 ] && continue
  groups+=("$kind")
done
groups+=(nocode_noise nocode_photo1080 nocode_stripes nocode_blank photo1080_qr)
printf '%s\n' "${groups[@]}" | xargs -P "$JOBS" -I{} bash -c 'run_group "$1"' _ {}
cat "$OUT"/runs/*.tsv > "$OUT/results.tsv"
fi

# The table: a picture is read right when a line prints its text, WRONG
# when a line prints another text, not read otherwise.
for entry in "${KINDS[@]}"; do
  IFS='|' read -r kind by format text <<< "$entry"
  [ "$by" = zint ] && [ "$HAVE_ZINT" = 0 ] && continue
  want="$(expected "$kind" "$text")"
  awk -F'\t' -v kind="$kind" -v wants="$want" '
    BEGIN { split(wants, list, "|"); for (i in list) want[list[i]] = 1 }
    {
      split($1, part, "@"); if (part[1] != kind) next
      m = part[2]; d = part[3]; sub(/\.png$/, "", d)
      right = 0; wrong = 0; rest = $2
      while (match(rest, /"[^|]*"  [^|]*/)) {
        field = substr(rest, RSTART, RLENGTH); rest = substr(rest, RSTART + RLENGTH)
        t = substr(field, 2); t = substr(t, 1, index(t, "\"  ") - 1)
        if (t in want) right = 1; else if (t != "") wrong = 1
      }
      if (wrong) { w[m]++; wl[m] = wl[m] " " d } else if (right) r[m]++
      else { u[m]++; ul[m] = ul[m] " " d }
    }
    END {
      for (m = 2; m <= 5; ++m)
        printf "%-28s %d px  right %2d  WRONG %2d  not read %2d%s%s\n", kind, m, r[m], w[m], u[m],
               (w[m] ? "  wrong at" wl[m] : ""), (u[m] ? "  unread at" ul[m] : "")
    }' "$OUT/results.tsv"
done
awk -F'\t' '$1 ~ /^(nocode_|photo1080_qr)/ {
    split($1, part, "@"); g = part[1]; n[g]++
    rest = $2; text = 0
    while (match(rest, /"[^|]*"  [^|]*/)) {
      field = substr(rest, RSTART, RLENGTH); rest = substr(rest, RSTART + RLENGTH)
      t = substr(field, 2); t = substr(t, 1, index(t, "\"  ") - 1)
      if (t != "") text = 1
      if (t ~ /^PHOTO /) q[g]++
    }
    if (text) { printed[g]++; print "  " $1 ": " $2 }
  }
  END { for (g in n) printf "%-28s %d pictures, %d print a text%s\n", g, n[g], printed[g] + 0,
          (g == "photo1080_qr" ? sprintf(" (%d their own)", q[g]) : "") }' "$OUT/results.tsv"
cat "$OUT"/runs/*.time | awk '{
    if ($1 ~ /^nocode_/) { np += $2; ns += $3 } else { cp += $2; cs += $3 }
  }
  END { printf "pictures a second: with codes %.1f (%d), without %.1f (%d), %d runs at once\n",
        cp / cs, cp, np / ns, np, '"$JOBS"' }'
