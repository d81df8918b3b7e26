/*
 * Verifies Ed25519 signatures over manifests and provides strict base64 coding for keys and
 * signatures. verify_manifest_signature checks, in order, the algorithm name, that the signature's
 * key text equals the trusted key, strict base64 decoding and exact lengths, that the key decodes
 * to a curve point, and then the signature over a compact JSON rendering of the manifest. OpenSSL
 * does the curve arithmetic and verification, and its queued errors become messages through
 * openssl_fault.
 */
#include "vantae/signing.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <array>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "vantae/json_text.h"

namespace vantae {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inverse of kAlphabet; '=' and any character outside it, such as '-' or '_', give -1.
int symbol_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Reports the earliest queued OpenSSL error and clears the rest of the queue so no stale error is
// read later; the fallback is used when the queue is empty.
std::string openssl_fault(std::string_view fallback) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return std::string(fallback);
  std::array<char, 256> text{};
  ERR_error_string_n(code, text.data(), text.size());
  return text.data();
}

struct BnCtxFree {
  void operator()(BN_CTX* ctx) const { BN_CTX_free(ctx); }
};
struct BnFree {
  void operator()(BIGNUM* n) const { BN_free(n); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

// The group order L = 2^252 + 27742317777372353535851937790883648493, little-endian.
constexpr std::array<std::uint8_t, 32> kGroupOrder = {
    0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};

// Compares the little-endian scalar with the order from the most significant byte down, so the
// first differing byte decides; a scalar equal to the order is not below it.
bool below_group_order(std::span<const std::uint8_t, 32> scalar) {
  for (std::size_t i = 32; i-- > 0;) {
    if (scalar[i] != kGroupOrder[i]) return scalar[i] < kGroupOrder[i];
  }
  return false;
}

Error length_error(std::string_view what, std::size_t expected, std::size_t got) {
  return Error(std::string(what) + " must be " + std::to_string(expected) + " bytes, got " +
               std::to_string(got));
}

}  // namespace

namespace {

// Writes the signed fields in a fixed order with no whitespace, files in the container's iteration
// order and strings escaped by append_json_string; a field not written here is not covered by the
// signature.
std::string write_signing_bytes(const Manifest& manifest) {
  std::string out;
  out.reserve(128 + manifest.files.size() * 128);
  out += "{\"schema\":" + std::to_string(manifest.schema) + ",\"app_id\":";
  append_json_string(out, manifest.app_id);
  out += ",\"channel\":";
  append_json_string(out, manifest.channel);
  out += ",\"version\":";
  append_json_string(out, manifest.version);
  out += ",\"created_unix\":" + std::to_string(manifest.created_unix) + ",\"files\":{";
  bool first = true;
  for (const auto& [key, file] : manifest.files) {
    if (!first) out.push_back(',');
    first = false;
    append_json_string(out, key);
    out += ":{\"size\":" + std::to_string(file.size) + ",\"sha256\":";
    append_json_string(out, file.sha256);
    out += file.executable ? ",\"executable\":true}" : ",\"executable\":false}";
  }
  out += "}}";
  return out;
}

}  // namespace

Result<std::string> manifest_signing_bytes(const ValidManifest& manifest) {
  // The bytes are about as long as the manifest's text, which need not fit twice in memory.
  try {
    return write_signing_bytes(*manifest);
  } catch (const std::bad_alloc&) {
    return fail(Error("out of memory").context("serialize manifest for signing"));
  }
}

// Accepts only standard-alphabet base64 with padding and a length that is a multiple of 4; the
// empty string decodes to no bytes.
Result<std::vector<std::uint8_t>> decode_base64_strict(std::string_view text) {
  if (text.size() % 4 != 0) {
    return fail("invalid length " + std::to_string(text.size()) + ": not a multiple of 4");
  }
  std::size_t padding = 0;
  // A non-empty text here has at least 4 characters, so looking two back is in range; a third '='
  // stays among the symbols and fails the check below.
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  const std::size_t symbols = text.size() - padding;
  for (std::size_t i = 0; i < symbols; ++i) {
    if (symbol_value(text[i]) < 0) {
      return fail("invalid symbol at offset " + std::to_string(i));
    }
  }

  std::vector<std::uint8_t> out;
  out.reserve(symbols * 3 / 4);
  // After each output byte fewer than 8 bits stay held, and the mask keeps only those.
  std::uint32_t bits = 0;
  int held = 0;
  for (std::size_t i = 0; i < symbols; ++i) {
    bits = (bits << 6) | static_cast<std::uint32_t>(symbol_value(text[i]));
    held += 6;
    if (held >= 8) {
      held -= 8;
      out.push_back(static_cast<std::uint8_t>(bits >> held));
      bits &= (1u << held) - 1;
    }
  }
  // Unused bits at the end must be zero: "QQ==" decodes to one byte, while "QR==" leaves bits 0001
  // and is refused.
  if (bits != 0) return fail("invalid last symbol at offset " + std::to_string(symbols - 1));
  return out;
}

// Emits four symbols per three bytes; a remainder of one byte gives two symbols and "==", of two
// bytes three symbols and "=", so the single byte 0x41 becomes "QQ==".
std::string encode_base64(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6) out.push_back(kAlphabet[(n >> shift) & 0x3F]);
  }
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    const std::uint32_t n = (bytes[i] << 16) | (rest == 2 ? bytes[i + 1] << 8 : 0);
    out.push_back(kAlphabet[(n >> 18) & 0x3F]);
    out.push_back(kAlphabet[(n >> 12) & 0x3F]);
    out.push_back(rest == 2 ? kAlphabet[(n >> 6) & 0x3F] : '=');
    out.push_back('=');
  }
  return out;
}

Result<void> check_ed25519_public_key(std::span<const std::uint8_t, 32> key) {
  // RFC 8032 5.1.3: x^2 = (y^2 - 1) / (d y^2 + 1) mod p must have a root. v is never zero for
  // this curve, and u / v is a square exactly when u * v is, which saves the inversion.
  const auto oom = [] { return fail(openssl_fault("out of memory")); };
  std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
  Bn p(BN_new()), d(BN_new()), y(BN_new()), y2(BN_new()), u(BN_new()), v(BN_new()), t(BN_new());
  // Any allocation failure, here or in the arithmetic below, is reported with the queued OpenSSL
  // reason when there is one.
  if (!ctx || !p || !d || !y || !y2 || !u || !v || !t) return oom();

  // p = 2^255 - 19; d = -121665 / 121666 mod p.
  if (!BN_set_bit(p.get(), 255) || !BN_sub_word(p.get(), 19)) return oom();
  // BN_sub can leave d negative when 121665 times the inverse exceeds p, and BN_nnmod brings it
  // back into the range 0 to p - 1.
  if (!BN_set_word(t.get(), 121666) || !BN_mod_inverse(d.get(), t.get(), p.get(), ctx.get()) ||
      !BN_mul_word(d.get(), 121665) || !BN_sub(d.get(), p.get(), d.get()) ||
      !BN_nnmod(d.get(), d.get(), p.get(), ctx.get())) {
    return oom();
  }

  // A copy is needed because the key view is read-only and the sign bit must be cleared before y
  // is read.
  std::array<std::uint8_t, 32> y_bytes{};
  std::copy(key.begin(), key.end(), y_bytes.begin());
  y_bytes[31] &= 0x7F;  // the sign bit of x
  // y is taken modulo p even when it is p or more, as the verifier does.
  if (!BN_lebin2bn(y_bytes.data(), static_cast<int>(y_bytes.size()), y.get()) ||
      !BN_nnmod(y.get(), y.get(), p.get(), ctx.get()) ||
      !BN_mod_sqr(y2.get(), y.get(), p.get(), ctx.get()) ||
      !BN_mod_sub(u.get(), y2.get(), BN_value_one(), p.get(), ctx.get()) ||
      !BN_mod_mul(v.get(), d.get(), y2.get(), p.get(), ctx.get()) ||
      !BN_mod_add(v.get(), v.get(), BN_value_one(), p.get(), ctx.get()) ||
      !BN_mod_mul(t.get(), u.get(), v.get(), p.get(), ctx.get())) {
    return oom();
  }
  // x = 0 (u = 0) is a point whatever the sign bit says.
  if (BN_is_zero(t.get())) return {};
  // The Kronecker symbol against the prime p is 1 for a nonzero square, -1 for a non-square and -2
  // when OpenSSL fails.
  const int symbol = BN_kronecker(t.get(), p.get(), ctx.get());
  if (symbol == -2) return oom();
  if (symbol == -1) {
    return fail(
        Error("the y coordinate has no x on the curve").context("invalid Ed25519 public key"));
  }
  return {};
}

Result<void> verify_ed25519(std::span<const std::uint8_t, 32> key, std::string_view message,
                            std::span<const std::uint8_t, 64> signature) {
  // S is the second half of the signature; values at or above the group order are refused before
  // OpenSSL sees them.
  if (!below_group_order(signature.subspan<32, 32>())) {
    return fail("signature scalar S is not below the group order");
  }
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
  if (!pkey) return fail(openssl_fault("cannot load the Ed25519 public key"));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  // Ed25519 takes the message itself, so no digest is named and verification runs in a single
  // EVP_DigestVerify call.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) {
    return fail(openssl_fault("cannot start Ed25519 verification"));
  }
  const int verdict =
      EVP_DigestVerify(ctx.get(), signature.data(), signature.size(),
                       reinterpret_cast<const unsigned char*>(message.data()), message.size());
  if (verdict == 1) return {};
  // A mismatch can still leave entries on the OpenSSL error queue; clearing them keeps a later
  // openssl_fault from reporting them.
  if (verdict == 0) {
    ERR_clear_error();
    return fail("signature does not match the message and key");
  }
  return fail(openssl_fault("Ed25519 verification failed"));
}

Result<void> verify_manifest_signature(const ValidManifest& manifest,
                                       const ManifestSignature& signature,
                                       std::string_view trusted_public_key) {
  if (signature.algorithm != "ed25519") {
    return fail("unsupported manifest signature algorithm " + signature.algorithm);
  }
  // Compared as text before decoding, so only the exact trusted string is accepted, whatever the
  // signature's own key would decode to.
  if (signature.public_key != trusted_public_key) {
    return fail("manifest was signed by an untrusted public key");
  }

  // Decodes the trusted key rather than the signature's field, though after the check above the
  // two texts are equal.
  auto key = decode_base64_strict(trusted_public_key);
  if (!key) return fail(std::move(key.error()).context("decode base64 trusted public key"));
  if (key->size() != 32) return fail(length_error("trusted public key", 32, key->size()));

  auto sig = decode_base64_strict(signature.signature);
  if (!sig) return fail(std::move(sig.error()).context("decode base64 manifest signature"));
  if (sig->size() != 64) return fail(length_error("manifest signature", 64, sig->size()));

  // These fixed-size views are valid only because both lengths were checked just above.
  const std::span<const std::uint8_t, 32> key_bytes(key->data(), 32);
  const std::span<const std::uint8_t, 64> sig_bytes(sig->data(), 64);
  if (auto point = check_ed25519_public_key(key_bytes); !point) return point;

  auto message = manifest_signing_bytes(manifest);
  // Passed on without more context, since manifest_signing_bytes already adds its own.
  if (!message) return tl::unexpected(std::move(message.error()));

  if (auto good = verify_ed25519(key_bytes, *message, sig_bytes); !good) {
    return fail(std::move(good.error()).context("manifest signature verification failed"));
  }
  return {};
}

}  // namespace vantae
