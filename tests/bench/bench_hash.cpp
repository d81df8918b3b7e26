// Prints the SHA-256 of each file given, as `sha256_file` computes it, in the form of
// `openssl dgst -sha256 -r` ("{digest} *{path}"), so that scripts/bench-hash can time the two
// programs side by side and check that they agree.
#include <cstdio>

#include "vantae/sha256.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench-hash FILE...\n");
    return 2;
  }
  for (int i = 1; i < argc; ++i) {
    const auto digest = vantae::sha256_file(argv[i]);
    if (!digest) {
      std::fprintf(stderr, "%s\n", digest.error().message().c_str());
      return 1;
    }
    std::printf("%s *%s\n", digest->c_str(), argv[i]);
  }
  return 0;
}
