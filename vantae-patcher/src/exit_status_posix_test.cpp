/*
 * Runs finish_run and prepare_standard_streams in child processes and checks each child's status
 * and what reaches its stdout and stderr. Success writes nothing. A failure writes the error
 * report with status 1. Lost standard output gives 101 and the broken-pipe error whatever the
 * outcome was. A closed standard output is reopened, so a file opened later gets a different
 * descriptor.
 */
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "child_process.h"
#include "exit_status.h"
#include "output.h"

namespace vantae {
namespace {

using vantae::testing::Output;
using vantae::testing::run_in_child;

TEST(FinishRun, StatusAndWhatGoesToStandardError) {
  const auto finish = [](Result<void> outcome) {
    return run_in_child(
        [outcome] { return finish_run(outcome, platform::OutputStream(STDERR_FILENO)); });
  };
  const auto ok = finish({});
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(ok.err, "");

  const auto failed = finish(fail(Error("x").context("read y")));
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err, "Error: read y\n\nCaused by:\n    x\n");
  EXPECT_EQ(failed.out, "");
}

TEST(FinishRun, LostStandardOutputEndsWith101WhateverTheRunReturned) {
  for (bool run_failed : {false, true}) {
    const auto child = run_in_child(
        [run_failed] {
          prepare_standard_streams();
          Result<void> outcome = Report(OutputMode::kJson, standard_output()).message("first line");
          // Status 3 marks a line that wrongly got through, and it cannot be mistaken for 101.
          if (outcome) return 3;  // the reader is gone: the line must fail
          // With the failure cleared, only the lost standard output is left to decide the status.
          if (!run_failed) outcome = {};
          return finish_run(outcome, platform::OutputStream(STDERR_FILENO));
        },
        {.out = Output::kGone});
    EXPECT_EQ(child.status, 101);
    EXPECT_EQ(child.err, "failed printing to stdout: Broken pipe (os error 32)\n");
  }
}

TEST(PrepareStandardStreams, ClosedStandardOutputIsNotReusedByFilesTheRunOpens) {
  const auto child = run_in_child(
      [] {
        prepare_standard_streams();
        // Had stdout stayed closed, open would take the lowest free descriptor, which is stdout's.
        const int fd = ::open("/dev/null", O_RDONLY);
        if (fd == STDOUT_FILENO) return 1;
        // Writing to the reopened null device succeeds; status 2 would show that it did not.
        if (!Report(OutputMode::kPlain, standard_output()).message("dropped")) return 2;
        return 0;
      },
      {.out = Output::kClosed});
  EXPECT_EQ(child.status, 0);
}

}  // namespace
}  // namespace vantae
