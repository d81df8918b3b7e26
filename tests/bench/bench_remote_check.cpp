// Runs the launcher's remote update check once against SERVER for CHANNEL, with a time-out of a
// minute so that a large body is read to its end, and prints what the summary holds (the lengths
// of its texts, not the texts). scripts/bench-manifest measures its peak resident memory.
#include <chrono>
#include <cstdio>
#include <string>

#include "status.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench-remote-check SERVER CHANNEL\n");
    return 2;
  }
  const launcher::RemoteSummary summary =
      launcher::check_remote(argv[1], argv[2], std::chrono::minutes(1));
  const auto length = [](const std::optional<std::string>& text) {
    return text ? static_cast<long long>(text->size()) : -1LL;
  };
  std::printf("version %lld bytes, files %llu, error %lld bytes%s%.200s\n", length(summary.version),
              static_cast<unsigned long long>(summary.file_count), length(summary.error),
              summary.error ? ": " : "", summary.error ? summary.error->c_str() : "");
  return 0;
}
