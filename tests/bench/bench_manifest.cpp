// Reads each manifest file given and prints how long `parse_manifest` (which validates) and a
// second `validate_manifest` of its result take, and the process's peak resident memory before
// and after them, so that scripts/bench-manifest can show how time and memory grow with the
// number of entries. The peak is the process's own: give one file per run for a figure that
// belongs to that file alone.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "vantae/manifest.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The peak resident set of this process so far, in MiB (Linux counts ru_maxrss in KiB).
double peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench-manifest FILE...\n");
    return 2;
  }
  for (int i = 1; i < argc; ++i) {
    // Read in one piece at the file's size, so that the body costs its size once and the peak
    // before parsing is the body and the program, not a string that grew by doubling.
    std::ifstream in(argv[i], std::ios::binary | std::ios::ate);
    std::string body(in ? static_cast<std::size_t>(in.tellg()) : 0, '\0');
    in.seekg(0);
    if (!in || !in.read(body.data(), static_cast<std::streamsize>(body.size()))) {
      std::fprintf(stderr, "cannot read %s\n", argv[i]);
      return 1;
    }
    const double before_mib = peak_rss_mib();
    auto start = std::chrono::steady_clock::now();
    const auto envelope = vantae::parse_manifest(body);
    const double parse_s = seconds_since(start);
    if (!envelope) {
      std::fprintf(stderr, "%s: %s\n", argv[i], envelope.error().message().c_str());
      return 1;
    }
    start = std::chrono::steady_clock::now();
    const auto valid = vantae::validate_manifest(*envelope->manifest);
    const double validate_s = seconds_since(start);
    if (!valid) {
      std::fprintf(stderr, "%s: %s\n", argv[i], valid.error().message().c_str());
      return 1;
    }
    std::printf(
        "%s: %zu entries, %.1f MiB text, parse_manifest %.3f s, validate_manifest %.3f s, "
        "peak RSS %.1f MiB before parsing, %.1f MiB after\n",
        argv[i], envelope->manifest->files.size(),
        static_cast<double>(body.size()) / (1024.0 * 1024.0), parse_s, validate_s, before_mib,
        peak_rss_mib());
  }
  return 0;
}
