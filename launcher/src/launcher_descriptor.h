#pragma once

// The launcher's application descriptor: its identity, its one window, the page's grants and
// the embedded page files.

#include "shell/descriptor.h"

namespace launcher {

/// The product name, version and identifier.
inline constexpr char kProductName[] = "QEL Vantae Launcher";
inline constexpr char kVersion[] = "0.1.0";
inline constexpr char kIdentifier[] = "com.qelvantae.launcher";
/// The page's background colour, which the window shows until the page has painted.
inline constexpr shell::Color kPageBackground{0x07, 0x09, 0x0b};

/// The descriptor, built from the compiled-in `assets`. Its input is fixed, so it cannot fail.
shell::AppContext build_app_context(const shell::EmbeddedAssets& assets);

}  // namespace launcher
