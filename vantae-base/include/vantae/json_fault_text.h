#pragma once

// The words for a refused JSON text, as each reader of JSON fixes them. They differ by reader, so
// each has a row of its own in the one table (json_fault_text.cpp).

#include <string>

#include "vantae/json_read.h"

namespace vantae {

/// Whose words a fault is given in.
enum class JsonFaultWording {
  /// The patcher's manifest (the cause under "parse manifest json"): the fault, then
  /// " at line {L} column {C}".
  kManifest,
  /// The launcher's settings and install-state records: short texts; a syntax fault in the JSON
  /// library's words, "parse error at line {L}, column {C}: {detail}".
  kLauncherRecord,
  /// The launcher's summary of a remote manifest (its caller puts "Failed to read JSON: "
  /// before it): a fault that the patcher also reports in the patcher's words, the others in the
  /// JSON library's.
  kRemoteSummary,
};

/// `fault` in the words of `wording`.
std::string json_fault_text(const JsonFault& fault, JsonFaultWording wording);

}  // namespace vantae
