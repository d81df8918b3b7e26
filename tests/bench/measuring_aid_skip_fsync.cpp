// Measuring aid, never to be shipped or used for an install that matters: loaded with
// LD_PRELOAD, it makes fsync(2) and fdatasync(2) return 0 at once without flushing anything, so
// that scripts/bench-network can tell how much of a run's wall time the flushes take. A program
// run with it keeps no promise about what is on disk after a crash. sync_file_range(2) (the
// early writeback of long files) is left as it is.
//
// Built by scripts/bench-network into the build tree (tests/bench/measuring-aid-skip-fsync.so);
// not part of the CMake build.

extern "C" {

int fsync(int) { return 0; }
int fdatasync(int) { return 0; }

}
