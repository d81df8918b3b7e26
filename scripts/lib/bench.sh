# shellcheck shell=bash
# Shared pieces of the benchmark scripts. Source it, then:
#   bench_build_tools BUILD_DIR          # builds the patcher and make-channel; sets PATCHER, MAKE_CHANNEL
#   bench_make_tree DIR SMALL LARGE MIB  # SMALL files of 4-64 KiB and LARGE files of MIB MiB each
#   bench_make_tree_with WRITER DIR SMALL LARGE MIB
#                                        # the same tree, written by one WRITER process
#                                        # (tests/bench/random_files.cpp)
#   median < numbers                     # median of one number a line
#   time_ns COMMAND...                   # wall time in ns, the command's output discarded;
#                                        # fails when the command does
#   peak_kib FILE COMMAND...             # peak resident KiB of the command's largest process, into FILE
#   drop_caches                          # writes dirty pages back and empties the page cache
#   bench_ratio A B                      # A / B with three decimals

bench_build_tools() {
  local build=$1
  if [[ -z ${VANTAE_BENCH_BUILD_DIR:-} ]]; then
    cmake --preset release >/dev/null
  fi
  cmake --build "$build" -j4 --target vantae-patcher make-channel >/dev/null
  PATCHER=$(realpath "$build/vantae-patcher/vantae-patcher")
  MAKE_CHANNEL=$(realpath "$build/tests/support/make-channel")
}

# The sizes come from a fixed seed, so every run of a script sees the same tree.
bench_make_tree() {
  local dir=$1 small=$2 large=$3 mib=$4 i size
  mkdir -p "$dir/small" "$dir/large"
  RANDOM=7919
  for ((i = 0; i < small; i++)); do
    size=$(((4 + RANDOM % 61) * 1024))
    head -c "$size" /dev/urandom >"$dir/small/f$(printf '%05d' "$i").bin"
  done
  for ((i = 1; i <= large; i++)); do
    head -c $((mib << 20)) /dev/urandom >"$dir/large/pack$i.pak"
  done
}

# The names and sizes of bench_make_tree, as "SIZE PATH" lines to WRITER, which fills each file with
# random bytes: one process in place of a `head` per file.
bench_make_tree_with() {
  local writer=$1 dir=$2 small=$3 large=$4 mib=$5 i
  mkdir -p "$dir/small" "$dir/large"
  {
    RANDOM=7919 # in the pipeline's subshell, which bash may seed anew
    for ((i = 0; i < small; i++)); do
      printf '%d %s/small/f%05d.bin\n' $(((4 + RANDOM % 61) * 1024)) "$dir" "$i"
    done
    for ((i = 1; i <= large; i++)); do
      printf '%d %s/large/pack%d.pak\n' $((mib << 20)) "$dir" "$i"
    done
  } | "$writer"
}

median() {
  sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

time_ns() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null || return
  end=$(date +%s%N)
  echo $((end - start))
}

peak_kib() {
  local out=$1
  shift
  /usr/bin/time -f '%M' -o "$out" "$@" >/dev/null
}

drop_caches() {
  sync
  echo 3 >/proc/sys/vm/drop_caches
}

bench_ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
