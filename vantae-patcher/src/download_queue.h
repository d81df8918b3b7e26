#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "changed_file.h"
#include "download_output.h"
#include "output.h"
#include "vantae/error.h"

namespace vantae {

/// Transfers that run at one time: the current file's and those of the files after it. Where
/// round trips dominate (many small files, 10 to 50 ms), sixteen keep the link busier than eight
/// parallel curl transfers; each holds one connection to the server and one block of a body.
inline constexpr std::size_t kTransfersAtOnce = 16;

/// Bytes of what the files after the current one reported and may keep until their turn (their
/// lines, progress and fetch results): a file starts only while they hold less, and a transfer
/// ahead waits while they hold more.
inline constexpr std::size_t kUnprintedBytesAhead = 1024 * 1024;

/// Part files held open at one time: those of the transfers running and those that wait for
/// their flush. A file starts only while fewer are open.
inline constexpr std::size_t kPartFilesOpen = 64;

/// Flushes of part files that run at one time, beside the transfers.
inline constexpr std::size_t kFlushesAtOnce = 8;

/// Fetches and installs `files` in list order, printing through `report` for each in its turn
/// exactly what fetching it alone would print (`print_file_start`, the fetch's lines and progress
/// with `totals` advanced as they go, `print_file_done` once it is verified and installed).
/// Meanwhile the next files are fetched into their own part files, `kTransfersAtOnce` transfers at
/// a time, as far ahead as `kUnprintedBytesAhead` and `kPartFilesOpen` allow; two files whose
/// part files may be one file are fetched one after the other. Each fetched part file is flushed
/// to storage by one of `kFlushesAtOnce` flush threads, and a file is verified and installed only
/// once its own flush is over. Returns the first failure in list order, at the point where it is
/// printed; the transfers and flushes still running are then stopped and their part files kept
/// for the next run.
Result<void> download_files(const std::vector<ChangedFile>& files, std::string_view server,
                            RunTotals& totals, const Report& report);

}  // namespace vantae
