#pragma once

#include "args.h"
#include "output.h"
#include "vantae/error.h"

namespace vantae {

/// The patcher's run: brings `args.install_dir` into line with the channel manifest, printing
/// its progress through `report`. Returns the first failure; when the report's output was lost
/// (`standard_output_lost()`) the error is the output's own.
Result<void> run_update(const Args& args, const Report& report);

}  // namespace vantae
