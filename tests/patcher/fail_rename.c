/* Preloaded into the patcher by the tests to make one rename fail: every rename(2) whose new
   path ends with the text in VANTAE_TEST_FAIL_RENAME fails with EACCES. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int rename(const char* from, const char* to) {
  const char* suffix = getenv("VANTAE_TEST_FAIL_RENAME");
  if (suffix != NULL && *suffix != '\0') {
    size_t n = strlen(to);
    size_t m = strlen(suffix);
    if (n >= m && strcmp(to + n - m, suffix) == 0) {
      errno = EACCES;
      return -1;
    }
  }
  int (*real)(const char*, const char*) =
      (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
  return real(from, to);
}
