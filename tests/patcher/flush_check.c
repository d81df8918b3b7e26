/* Preloaded into the patcher by the crash test to see that every part file is on storage before
   it takes its target's place: each fsync(2) or fdatasync(2) that succeeds notes the file it
   flushed (device and inode), unlink(2) forgets a removed file, and each rename(2) of a name
   ending in ".part" appends "flushed {to}" or "unflushed {to}" to the file named by
   VANTAE_TEST_FLUSH_LOG before it renames. Flushes and renames may come from any thread. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#define MAX_FLUSHED 65536

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static struct {
  dev_t dev;
  ino_t ino;
} flushed[MAX_FLUSHED];
static size_t flushed_count;

static long find(const struct stat* st) {
  for (size_t i = 0; i < flushed_count; ++i) {
    if (flushed[i].dev == st->st_dev && flushed[i].ino == st->st_ino) return (long)i;
  }
  return -1;
}

static void note_flushed(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return;
  pthread_mutex_lock(&lock);
  if (find(&st) < 0 && flushed_count < MAX_FLUSHED) {
    flushed[flushed_count].dev = st.st_dev;
    flushed[flushed_count].ino = st.st_ino;
    ++flushed_count;
  }
  pthread_mutex_unlock(&lock);
}

int fsync(int fd) {
  int (*real)(int) = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
  int result = real(fd);
  if (result == 0) note_flushed(fd);
  return result;
}

int fdatasync(int fd) {
  int (*real)(int) = (int (*)(int))dlsym(RTLD_NEXT, "fdatasync");
  int result = real(fd);
  if (result == 0) note_flushed(fd);
  return result;
}

int unlink(const char* path) {
  struct stat st;
  if (lstat(path, &st) == 0) {
    pthread_mutex_lock(&lock);
    long at = find(&st);
    if (at >= 0) flushed[at] = flushed[--flushed_count];
    pthread_mutex_unlock(&lock);
  }
  int (*real)(const char*) = (int (*)(const char*))dlsym(RTLD_NEXT, "unlink");
  return real(path);
}

int rename(const char* from, const char* to) {
  const char* log_path = getenv("VANTAE_TEST_FLUSH_LOG");
  size_t n = strlen(from);
  if (log_path != NULL && n >= 5 && strcmp(from + n - 5, ".part") == 0) {
    struct stat st;
    int known = 0;
    if (stat(from, &st) == 0) {
      pthread_mutex_lock(&lock);
      known = find(&st) >= 0;
      pthread_mutex_unlock(&lock);
    }
    char line[4200];
    int length = snprintf(line, sizeof line, "%s %s\n", known ? "flushed" : "unflushed", to);
    int fd = open(log_path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
      if (length > 0) (void)!write(fd, line, (size_t)length);
      close(fd);
    }
  }
  int (*real)(const char*, const char*) =
      (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
  return real(from, to);
}
