#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "changed_file.h"
#include "download_output.h"
#include "output.h"
#include "vantae/error.h"

namespace vantae {

/// Transfers that run at one time: the current file's and those of the files after it. Eight
/// keep a link with a round trip of 10 to 50 ms about as busy as eight parallel curl transfers;
/// each holds one connection to the server.
inline constexpr std::size_t kTransfersAtOnce = 8;

/// How far past the current file a transfer may start, counted in files.
inline constexpr std::size_t kFilesAhead = 16;

/// Fetches and installs `files` in list order, printing through `report` for each in its turn
/// exactly what fetching it alone would print (`print_file_start`, the fetch's lines and progress
/// with `totals` advanced as they go, `print_file_done` once it is verified and installed).
/// Meanwhile the next files are fetched into their own part files, `kTransfersAtOnce` transfers at
/// a time and at most `kFilesAhead` files ahead; two files whose part files may be one file are
/// fetched one after the other. Returns the first failure in list order, at the point where it is
/// printed; the transfers still running are then stopped and their part files kept for the next
/// run.
Result<void> download_files(const std::vector<ChangedFile>& files, std::string_view server,
                            RunTotals& totals, const Report& report);

}  // namespace vantae
