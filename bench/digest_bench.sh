#!/usr/bin/env bash
# Throughput of our file digests against the command-line tools a user would
# reach for, on one 1 GiB file of random bytes held in the page cache. Every
# round runs each command once, interleaved, so that load from elsewhere on
# the machine falls on all of them alike; the medians of the rounds are
# compared. A ratio of 1.00 means as fast as the tool, above 1 faster.
#
#   bench/digest_bench.sh [path/to/digest_tool]
#
# Environment: RUNS (rounds, default 5), SIZE_MIB (file size, default 1024),
# BENCH_DIR (where the file goes, default /tmp), ALGORITHMS (a subset of
# "md5 sha1 sha256 sha512 crc32").
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
TOOL="${1:-$ROOT/build/bench/bin/digest_tool}"
RUNS="${RUNS:-5}"
SIZE_MIB="${SIZE_MIB:-1024}"
ALGORITHMS="${ALGORITHMS:-md5 sha1 sha256 sha512 crc32}"

if [ ! -x "$TOOL" ]; then
  echo "digest_bench: $TOOL not found; build it with" >&2
  echo "  cmake --preset bench && cmake --build build/bench --target digest_tool" >&2
  exit 1
fi

work="$(mktemp -d "${BENCH_DIR:-/tmp}/digest-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
data="$work/data.bin"
echo "digest_bench: writing $SIZE_MIB MiB of random bytes to $data"
head -c "$((SIZE_MIB * 1024 * 1024))" /dev/urandom >"$data"

# Debian's own interpreter: a version-manager shim in front of it would cost
# more start-up time than the whole digest.
PYTHON=/usr/bin/python3
[ -x "$PYTHON" ] || PYTHON=python3

# zlib's crc32 through Python, reading 1 MiB at a time: no common tool ships
# a plain CRC-32 of a file, and this is the same library at its best pace.
crc32_py() {
  "$PYTHON" -c '
import sys, zlib
crc = 0
with open(sys.argv[1], "rb", buffering=0) as f:
    while chunk := f.read(1 << 20):
        crc = zlib.crc32(chunk, crc)
print("%08x  %s" % (crc, sys.argv[1]))' "$1"
}

# One line per algorithm: our command, then the tools, each "label=command".
# Every command gets the file as its last argument.
LINEUP=(
  "md5|ours=$TOOL md5|openssl=openssl dgst -md5|md5sum=md5sum"
  "sha1|ours=$TOOL sha1|openssl=openssl dgst -sha1|sha1sum=sha1sum"
  "sha256|ours=$TOOL sha256|openssl=openssl dgst -sha256|sha256sum=sha256sum"
  "sha512|ours=$TOOL sha512|openssl=openssl dgst -sha512|sha512sum=sha512sum"
  "crc32|ours=$TOOL crc32|python-zlib=crc32_py"
)

# The digest in any tool's output: md5sum and ours print "<hex>  <file>",
# openssl "MD5(<file>)= <hex>".
digest_of() {
  local out
  out="$("$@")"
  case "$out" in
    *")= "*) echo "${out##*= }" ;;
    *) echo "${out%% *}" ;;
  esac
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

mib_per_s() { awk -v s="$1" -v mib="$SIZE_MIB" 'BEGIN { printf "%.0f", mib / s }'; }

ratio() { awk -v theirs="$1" -v ours="$2" 'BEGIN { printf "%.2f", theirs / ours }'; }

printf '\n%-9s %-12s %10s %10s %11s %10s\n' algorithm against "ours MiB/s" "its MiB/s" "wall ratio" "CPU ratio"
for group in "${LINEUP[@]}"; do
  IFS='|' read -r -a fields <<<"$group"
  algorithm="${fields[0]}"
  [[ " $ALGORITHMS " == *" $algorithm "* ]] || continue
  labels=()
  commands=()
  for entry in "${fields[@]:1}"; do
    labels+=("${entry%%=*}")
    commands+=("${entry#*=}")
  done

  # Warm-up round, which also checks that everyone agrees on the digest.
  expected=""
  for i in "${!commands[@]}"; do
    # shellcheck disable=SC2086 # the commands are word lists on purpose
    got="$(digest_of ${commands[$i]} "$data")"
    if [ -z "$expected" ]; then
      expected="$got"
    elif [ "$got" != "$expected" ]; then
      echo "digest_bench: $algorithm: ${labels[$i]} gives $got, ours $expected" >&2
      exit 1
    fi
  done

  # Per command, one line per round: wall seconds and CPU (user + system)
  # seconds, from bash's own timer.
  for i in "${!commands[@]}"; do : >"$work/times.$i"; done
  for ((run = 0; run < RUNS; run++)); do
    for i in "${!commands[@]}"; do
      TIMEFORMAT='%R %U %S'
      # shellcheck disable=SC2086 # the commands are word lists on purpose
      { time ${commands[$i]} "$data" >/dev/null 2>&1; } 2>>"$work/times.$i"
    done
  done
  wall=()
  cpu=()
  for i in "${!commands[@]}"; do
    wall+=("$(awk '{ print $1 }' "$work/times.$i" | median)")
    cpu+=("$(awk '{ print $2 + $3 }' "$work/times.$i" | median)")
  done

  for ((i = 1; i < ${#commands[@]}; i++)); do
    printf '%-9s %-12s %10s %10s %11s %10s\n' "$algorithm" "${labels[$i]}" "$(mib_per_s "${wall[0]}")" \
      "$(mib_per_s "${wall[$i]}")" "$(ratio "${wall[$i]}" "${wall[0]}")" "$(ratio "${cpu[$i]}" "${cpu[0]}")"
  done
done

echo
echo "digest_bench: $RUNS rounds, medians. wall ratio = our throughput / the tool's;"
echo "  CPU ratio = the tool's CPU time / ours (steadier when the machine is busy)."
