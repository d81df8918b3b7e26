#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vantae/error.h"
#include "vantae/manifest.h"

namespace vantae {

/// The canonical bytes that a manifest signature covers: the compact JSON of the manifest's
/// values, members in declaration order, files in key order, no white space. Fails only with
/// "serialize manifest for signing" (cause "out of memory") when the bytes do not fit in memory.
Result<std::string> manifest_signing_bytes(const ValidManifest& manifest);

/// Decodes strict standard Base64 (RFC 4648 section 4): the standard alphabet only, length a
/// multiple of 4, exactly the padding the data needs, zero unused bits. Nothing else is
/// accepted, white space included. An empty text gives zero bytes.
Result<std::vector<std::uint8_t>> decode_base64_strict(std::string_view text);

/// Encodes bytes as standard Base64 with padding.
std::string encode_base64(std::span<const std::uint8_t> bytes);

/// Whether 32 bytes decode to a point of the Ed25519 curve (y taken modulo p, a set sign bit
/// with x = 0 accepted). Fails with "invalid Ed25519 public key" when y gives no x.
Result<void> check_ed25519_public_key(std::span<const std::uint8_t, 32> key);

/// Pure Ed25519 verification of `message` (no context, no prehash, no cofactor): S must be below
/// the group order and [S]B - [k]A must encode to R byte for byte. Small-order keys are not
/// refused. Fails with the verifier's fault.
Result<void> verify_ed25519(std::span<const std::uint8_t, 32> key, std::string_view message,
                            std::span<const std::uint8_t, 64> signature);

/// The trust check of a signed manifest against the trusted key text: algorithm, key text
/// equality, key and signature decoding and lengths, the key's curve point, the signing bytes and
/// the signature, in that order; the first failing step gives its error.
Result<void> verify_manifest_signature(const ValidManifest& manifest,
                                       const ManifestSignature& signature,
                                       std::string_view trusted_public_key);

}  // namespace vantae
