#pragma once

#include "args.h"
#include "vantae/error.h"

namespace vantae {

/// The patcher's run: brings `args.install_dir` into line with the channel manifest, printing
/// its progress through output.h in the mode `args.json_progress`. Returns the first failure;
/// when standard output was lost (`standard_output_lost()`) the error is the output's own.
Result<void> run_update(const Args& args);

}  // namespace vantae
