/* peak_rss REPORT PROGRAM [ARG...]: runs PROGRAM, writes its peak resident memory in KiB to the
   file REPORT and exits with its status (128 + the signal when one ended it). The tests start
   this small program rather than measure the patcher as their own child, because Linux counts
   the memory of the process that a program replaces at exec towards the program's peak, and a
   child of the test program starts as a copy of all of it. */
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: peak_rss REPORT PROGRAM [ARG...]\n");
    return 125;
  }
  const pid_t pid = fork();
  if (pid < 0) return 125;
  if (pid == 0) {
    execv(argv[2], argv + 2);
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  if (wait4(pid, &status, 0, &usage) != pid) return 125;
  FILE* report = fopen(argv[1], "w");
  if (report == NULL) return 125;
  fprintf(report, "%ld\n", usage.ru_maxrss);
  if (fclose(report) != 0) return 125;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
