#!/usr/bin/env bash
# Times whole downloads on loopback: weft against curl, wget, aria2c and axel,
# the same files from the same nginx in one run. Every tool runs RUNS times,
# interleaved round by round; the table shows medians of wall time, CPU time
# (user + system) and peak memory, and each figure as a ratio to weft's.
#
#   bench/download_bench.sh [WEFT]
#
# WEFT defaults to build/bench/bin/weft, then build/native/bin/weft.
# Environment:
#   RUNS       runs per tool and case (default 3)
#   CAP        per-connection cap of the capped cases, nginx syntax (default 4m)
#   CONNS      connections of the parallel tools (default 5)
#   BENCH_DIR  where the files go (default: a new directory in /dev/shm, or
#              TMPDIR when /dev/shm is missing); removed at the end
#   CASES      which cases to run (default "capped-100m capped-120m open-1g")
#
# The capped cases stand in for CDNs and long links that cap each connection:
# nginx's limit_rate on every response. nginx lets each request send one
# second's worth of the cap before the cap bites, so every tool gets the same
# head start per request; weft, aria2c and axel all make CONNS requests here.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
RUNS="${RUNS:-3}"
CAP="${CAP:-4m}"
CONNS="${CONNS:-5}"
CASES="${CASES:-capped-100m capped-120m open-1g}"
MIB=1048576

die() { echo "download_bench: $*" >&2; exit 1; }

WEFT="${1:-}"
if [ -z "$WEFT" ]; then
  for candidate in "$ROOT/build/bench/bin/weft" "$ROOT/build/native/bin/weft"; do
    if [ -x "$candidate" ]; then WEFT="$candidate"; break; fi
  done
fi
[ -n "$WEFT" ] && [ -x "$WEFT" ] || die "no weft binary; build one (cmake --preset bench && cmake --build build/bench) or pass its path"
for tool in curl wget aria2c axel nginx; do
  command -v "$tool" >/dev/null 2>&1 || [ -x "/usr/sbin/$tool" ] || die "$tool is missing (run scripts/setup)"
done
[ -x /usr/bin/time ] || die "/usr/bin/time is missing (run scripts/setup)"

# nginx size syntax -> bytes
cap_bytes() {
  local n="${1%[kKmMgG]}"
  case "$1" in
    *[kK]) echo $((n * 1024)) ;;
    *[mM]) echo $((n * MIB)) ;;
    *[gG]) echo $((n * MIB * 1024)) ;;
    *) echo "$n" ;;
  esac
}

if [ -z "${BENCH_DIR:-}" ]; then
  if [ -d /dev/shm ] && [ -w /dev/shm ]; then parent=/dev/shm; else parent="${TMPDIR:-/tmp}"; fi
  BENCH_DIR="$(mktemp -d "$parent/weft-bench.XXXXXX")"
fi
mkdir -p "$BENCH_DIR"
SERVERS="$BENCH_DIR/servers"
OUT="$BENCH_DIR/out"
RESULTS="$BENCH_DIR/results"
cleanup() {
  bash "$ROOT/tests/servers/serve" stop "$SERVERS" >/dev/null 2>&1 || true
  rm -rf "$BENCH_DIR"
}
trap cleanup EXIT
mkdir -p "$OUT" "$RESULTS"

echo "Starting nginx..."
bash "$ROOT/tests/servers/serve" start "$SERVERS"
# shellcheck disable=SC1091
. "$SERVERS/servers.env"

make_file() {  # name MiB: random bytes, so no layer can compress them
  [ -f "$DOCROOT/$1" ] || head -c $(($2 * MIB)) /dev/urandom >"$DOCROOT/$1"
}

# One timed run: tool label, case, expected file, then the command with OUTFILE
# standing for the output path. The output is compared with the source and
# deleted, outside the timing.
measure() {
  local label="$1" case_name="$2" source="$3"
  shift 3
  local target="$OUT/$label.bin" args=() arg
  for arg in "$@"; do args+=("${arg//OUTFILE/$target}"); done
  rm -f "$target" "$target".*
  if ! /usr/bin/time -f '%e %U %S %M' -o "$BENCH_DIR/time.txt" "${args[@]}" >"$BENCH_DIR/stdout.txt" 2>"$BENCH_DIR/stderr.txt"; then
    cat "$BENCH_DIR/stderr.txt" >&2
    die "$label failed in $case_name: ${args[*]}"
  fi
  cmp -s "$source" "$target" || die "$label wrote a wrong file in $case_name"
  rm -f "$target" "$target".*
  # wall, CPU = user + system, peak RSS in KiB
  tail -n 1 "$BENCH_DIR/time.txt" | awk -v l="$label" '{ printf "%s %.2f %.2f %d\n", l, $1, $2 + $3, $4 }' \
    >>"$RESULTS/$case_name"
}

median() {  # case label column -> median of that column
  awk -v l="$2" -v c="$3" '$1 == l { print $c }' "$RESULTS/$1" | sort -n |
    awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.2f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

TOOLS=(weft aria2c axel curl wget)

run_case() {  # case file url
  local case_name="$1" file="$2" url="$3" round tool
  local source="$DOCROOT/$file"
  echo "== $case_name: $file ($(($(stat -c %s "$source") / MIB)) MiB), $RUNS runs"
  for ((round = 1; round <= RUNS; round++)); do
    for tool in "${TOOLS[@]}"; do
      case "$tool" in
        weft) measure weft "$case_name" "$source" "$WEFT" -q -t "$CONNS" "$url" -o OUTFILE ;;
        aria2c) measure aria2c "$case_name" "$source" aria2c -q -x "$CONNS" -s "$CONNS" --file-allocation=none \
          --allow-overwrite=true --auto-file-renaming=false -d "$OUT" -o aria2c.bin "$url" ;;
        axel) measure axel "$case_name" "$source" axel -q -n "$CONNS" -o OUTFILE "$url" ;;
        curl) measure curl "$case_name" "$source" curl -sS --fail -o OUTFILE "$url" ;;
        wget) measure wget "$case_name" "$source" wget -q -O OUTFILE "$url" ;;
      esac
    done
    echo "   round $round done"
  done
}

report() {  # case
  local case_name="$1" tool w c m
  local weft_wall weft_cpu weft_mem
  weft_wall="$(median "$case_name" weft 2)"
  weft_cpu="$(median "$case_name" weft 3)"
  weft_mem="$(median "$case_name" weft 4)"
  echo
  echo "$case_name (medians of $RUNS; ratios are tool / weft)"
  printf '| %-28s | %8s | %7s | %9s | %8s | %7s | %9s |\n' tool "wall s" "CPU s" "peak MiB" "wall x" "CPU x" "memory x"
  printf '|%s|%s|%s|%s|%s|%s|%s|\n' ------------------------------ ---------- --------- ----------- ---------- --------- -----------
  for tool in "${TOOLS[@]}"; do
    w="$(median "$case_name" "$tool" 2)"
    c="$(median "$case_name" "$tool" 3)"
    m="$(median "$case_name" "$tool" 4)"
    awk -v t="$(label_of "$tool")" -v w="$w" -v c="$c" -v m="$m" -v W="$weft_wall" -v C="$weft_cpu" -v M="$weft_mem" \
      'function r(a, b) { return b > 0 ? sprintf("%.2f", a / b) : "-" }
       BEGIN { printf "| %-28s | %8.2f | %7.2f | %9.1f | %8s | %7s | %9s |\n", t, w, c, m / 1024, r(w, W), r(c, C), r(m, M) }'
  done
}

label_of() {
  case "$1" in
    weft) echo "weft -t $CONNS" ;;
    aria2c) echo "aria2c -x $CONNS -s $CONNS" ;;
    axel) echo "axel -n $CONNS" ;;
    curl) echo "curl" ;;
    wget) echo "wget" ;;
  esac
}

CHECKS=()
check() {  # text condition...
  local text="$1"
  shift
  if awk "BEGIN { exit !($*) }"; then CHECKS+=("PASS  $text"); else CHECKS+=("FAIL  $text"); fi
}

CAP_BYTES="$(cap_bytes "$CAP")"
for case_name in $CASES; do
  case "$case_name" in
    capped-100m | capped-120m)
      size_mib="${case_name#capped-}"
      size_mib="${size_mib%m}"
      make_file "$size_mib"m.bin "$size_mib"
      run_case "$case_name" "$size_mib"m.bin "$HTTP_BASE/slow/${size_mib}m.bin?rate=$CAP"
      ideal="$(awk -v s=$((size_mib * MIB)) -v c="$CAP_BYTES" -v n="$CONNS" 'BEGIN { printf "%.2f", s / (n * c) }')"
      check "$case_name: weft $(median "$case_name" weft 2) s <= 1.10 x size/($CONNS x cap) = $ideal s" \
        "$(median "$case_name" weft 2) <= 1.10 * $ideal"
      check "$case_name: weft $(median "$case_name" weft 2) s <= aria2c $(median "$case_name" aria2c 2) s" \
        "$(median "$case_name" weft 2) <= $(median "$case_name" aria2c 2)"
      ;;
    open-1g)
      make_file 1g.bin 1024
      run_case "$case_name" 1g.bin "$HTTP_BASE/files/1g.bin"
      check "$case_name: weft $(median "$case_name" weft 2) s <= 1.25 x curl $(median "$case_name" curl 2) s" \
        "$(median "$case_name" weft 2) <= 1.25 * $(median "$case_name" curl 2)"
      ;;
    *) die "unknown case $case_name" ;;
  esac
  weft_mem="$(median "$case_name" weft 4)"
  check "$case_name: weft peak memory $(awk -v m="$weft_mem" 'BEGIN { printf "%.1f", m / 1024 }') MiB <= 40 MiB" \
    "$weft_mem <= 40 * 1024"
done

echo
echo "weft: $WEFT; cap $CAP per connection; $CONNS connections; $(nproc) CPUs"
for case_name in $CASES; do report "$case_name"; done
echo
printf '%s\n' "${CHECKS[@]}"
