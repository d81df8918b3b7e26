// random-files: writes files of random bytes, one for each line of standard input, "SIZE PATH"
// (the folders must exist). One process for a tree of thousands of files, where a `head -c` of
// /dev/urandom each costs a process start per file. Built by scripts/bench-network.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

int fail(const std::string& what) {
  std::fprintf(stderr, "random-files: %s: %s\n", what.c_str(), std::strerror(errno));
  return 1;
}

}  // namespace

int main() {
  const int random = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (random < 0) return fail("/dev/urandom");
  std::vector<char> buffer(1 << 20);
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream fields(line);
    unsigned long long size = 0;
    std::string path;
    if (!(fields >> size) || !(fields >> std::ws) || !std::getline(fields, path) || path.empty()) {
      std::fprintf(stderr, "random-files: expected \"SIZE PATH\", got \"%s\"\n", line.c_str());
      return 2;
    }
    const int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) return fail(path);
    for (unsigned long long left = size; left > 0;) {
      const std::size_t want = left < buffer.size() ? left : buffer.size();
      const ssize_t got = ::read(random, buffer.data(), want);
      if (got <= 0) return fail("/dev/urandom");
      for (ssize_t at = 0; at < got;) {
        const ssize_t put = ::write(out, buffer.data() + at, static_cast<std::size_t>(got - at));
        if (put < 0) return fail(path);
        at += put;
      }
      left -= static_cast<unsigned long long>(got);
    }
    if (::close(out) != 0) return fail(path);
  }
  return 0;
}
