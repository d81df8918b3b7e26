#pragma once

// The page files and the window icon compiled into VantaeLauncher. The definition is generated
// at build time (launcher/tools/embed_assets.cpp) into the vantae-launcher-assets library, which
// only the program links; the back-end library and its tests never need it.

#include "shell/descriptor.h"

namespace launcher {

/// The compiled-in asset table: the page folder's files, brotli-compressed, sorted by path, and
/// the decoded 256 x 256 window icon (absent when the build found no icon file).
const shell::EmbeddedAssets& embedded_assets();

}  // namespace launcher
