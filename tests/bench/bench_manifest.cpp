// Reads each manifest file given and prints how long `parse_manifest` (which validates) and a
// second `validate_manifest` of its result take, so that scripts/bench-manifest can show how the
// cost grows with the number of entries.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "vantae/manifest.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench-manifest FILE...\n");
    return 2;
  }
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    const std::string body{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (!in.good() && !in.eof()) {
      std::fprintf(stderr, "cannot read %s\n", argv[i]);
      return 1;
    }
    auto start = std::chrono::steady_clock::now();
    const auto envelope = vantae::parse_manifest(body);
    const double parse_s = seconds_since(start);
    if (!envelope) {
      std::fprintf(stderr, "%s: %s\n", argv[i], envelope.error().message().c_str());
      return 1;
    }
    start = std::chrono::steady_clock::now();
    const auto valid = vantae::validate_manifest(envelope->manifest);
    const double validate_s = seconds_since(start);
    if (!valid) {
      std::fprintf(stderr, "%s: %s\n", argv[i], valid.error().message().c_str());
      return 1;
    }
    std::printf("%s: %zu entries, %.1f MiB, parse_manifest %.3f s, validate_manifest %.3f s\n",
                argv[i], envelope->manifest.files.size(),
                static_cast<double>(body.size()) / (1024.0 * 1024.0), parse_s, validate_s);
  }
  return 0;
}
