/*
 * Tests the manifest signing layer: the canonical bytes a manifest is signed over, strict base64
 * decoding, raw Ed25519 verification, and the full trust check that ties them together. Signatures
 * are made here with OpenSSL from a fixed secret key, so each test can build a valid signature
 * over a checked manifest's signing bytes and then alter one input. The trust-check tests pass
 * each manifest through ValidManifest::check first, because verify_manifest_signature only takes a
 * checked manifest. They compare whole error chains, which pins down the order in which the checks
 * run.
 */
#include "vantae/signing.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "vantae/manifest.h"

namespace vantae {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads two hex digits per byte. An odd trailing digit is dropped, an empty string gives no bytes,
// and a non-hex pair makes std::stoi throw.
Bytes from_hex(std::string_view hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// Views the first 32 bytes of `b` as a fixed-size key; `b` must hold at least 32 bytes, since
// nothing here checks its size.
std::span<const std::uint8_t, 32> key_span(const Bytes& b) {
  return std::span<const std::uint8_t, 32>(b.data(), 32);
}
// Views the first 64 bytes of `b` as a signature; `b` must hold at least 64 bytes.
std::span<const std::uint8_t, 64> sig_span(const Bytes& b) {
  return std::span<const std::uint8_t, 64>(b.data(), 64);
}

// RFC 8032 section 7.1, TEST 1: the publisher's key pair for the signed-manifest tests.
const Bytes kSecret = from_hex("9d68b2611d09c6f951f6cec145ff2f35cd9047342d34e1508eb9f3485dc22c1f");
const std::string kPublicKey = "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=";

// Signs `message` with kSecret using Ed25519, which OpenSSL takes through the one-shot
// EVP_DigestSign with no digest. Failures are reported with EXPECT rather than ASSERT because
// gtest's ASSERT macros need a function that returns void. The 64-byte buffer is returned either
// way.
Bytes sign(std::string_view message) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, kSecret.data(), kSecret.size()),
      EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  Bytes sig(64);
  std::size_t length = sig.size();
  EXPECT_EQ(EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()), 1);
  EXPECT_EQ(EVP_DigestSign(ctx.get(), sig.data(), &length,
                           reinterpret_cast<const unsigned char*>(message.data()), message.size()),
            1);
  return sig;
}

// The two paths differ in the case of their first letter, so the sort order of the signing bytes
// shows: "Data/b.dat" comes first because 'D' is 0x44 and 'b' is 0x62.
Manifest example_manifest() {
  Manifest m{1, "game", "live", "1.0", 0, {}};
  m.files["bin/a.dat"] = {3, std::string(64, 'a'), false};
  m.files["Data/b.dat"] = {0, std::string(64, '0'), true};
  return m;
}

// A manifest as the trust check gets it: checked first, as reading one checks it.
Result<ValidManifest> checked(Manifest manifest) {
  return ValidManifest::check(std::move(manifest));
}

// The signing bytes of `manifest` once it is checked.
Result<std::string> signing_bytes(Manifest manifest) {
  // A failed check is passed on unchanged, so a test sees the same error that reading the manifest
  // would give.
  auto valid = checked(std::move(manifest));
  if (!valid) return tl::unexpected(valid.error());
  return manifest_signing_bytes(*valid);
}

// Fields come out in a fixed order with no spaces, and the file paths are sorted by their bytes.
TEST(ManifestSigningBytes, MatchesTheCanonicalForm) {
  auto bytes = signing_bytes(example_manifest());
  ASSERT_TRUE(bytes);
  EXPECT_EQ(
      *bytes,
      R"({"schema":1,"app_id":"game","channel":"live","version":"1.0","created_unix":0,)"
      R"("files":{"Data/b.dat":{"size":0,"sha256":"0000000000000000000000000000000000000000)"
      R"(000000000000000000000000","executable":true},"bin/a.dat":{"size":3,"sha256":"aaaa)"
      R"(aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","executable":false}}})");

  Manifest m{
      1, "g", "c", std::string("\"\\\b\t\n\f\r\x01\x1f\x7f/\xC3\xA9\0", 14), 18446744073709551615u,
      {}};
  bytes = signing_bytes(m);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, R"({"schema":1,"app_id":"g","channel":"c",)"
                    R"("version":"\"\\\b\t\n\f\r\u0001\u001f)"
                    "\x7f/\xC3\xA9"
                    R"(\u0000","created_unix":18446744073709551615,"files":{}})");

  // Only the schema changes, so the failure comes from the check inside signing_bytes, not from
  // the encoder.
  m.schema = 2;
  bytes = signing_bytes(m);
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error().message(), "unsupported manifest schema 2; expected 1");
}

TEST(DecodeBase64Strict, AcceptsOnlyCanonicalText) {
  struct Good {
    std::string text;
    std::string bytes;
  };
  // Each good text must also be exactly what encode_base64 gives for its bytes, so only one text
  // is accepted per byte string.
  for (const Good& c : std::vector<Good>{
           {"", ""}, {"Zg==", "f"}, {"Zm8=", "fo"}, {"Zm9v", "foo"}, {"+/+/", "\xfb\xff\xbf"}}) {
    SCOPED_TRACE(c.text);
    auto decoded = decode_base64_strict(c.text);
    ASSERT_TRUE(decoded) << decoded.error().message();
    EXPECT_EQ(std::string(decoded->begin(), decoded->end()), c.bytes);
    EXPECT_EQ(encode_base64(*decoded), c.text);
  }
  // Refused: missing or partial padding, and leftover bits that are not zero ("Zh==" and "Zm9="
  // differ from the canonical text only in bits the decoded bytes leave unused). Also refused are
  // padding in the middle or in excess, a space or line feed, the URL-safe alphabet, an embedded
  // NUL and non-ASCII bytes.
  for (const std::string& bad : std::vector<std::string>{
           "Zg", "Zg=", "Zm9", "Zh==", "Zm9=", "Z===", "====", "Zg==Zg==", "Zm 9", "Zm9v\n",
           "-_8=", "Zm9v====", "Zm=v", std::string("Zm\0v", 4), std::string("Zm9v\xC3\xA9==")}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(decode_base64_strict(bad));
  }
}

TEST(VerifyEd25519, AcceptsTheRfcVectorsAndNothingElse) {
  struct Vector {
    const char* key;
    const char* message;
    const char* signature;
  };
  const std::vector<Vector> vectors = {
      {"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39"
       "701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
      {"3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f36"
       "13d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
      {"fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f7"
       "60984dc6594a7c15e9716ed28dc027beceea1ec40a"},
  };
  // For each vector the key must pass the point check and the signature must verify. It must then
  // fail once a byte is appended to the message, and again once the low bit of the first byte of R
  // is flipped.
  for (const auto& v : vectors) {
    SCOPED_TRACE(v.key);
    const Bytes key = from_hex(v.key);
    const Bytes raw = from_hex(v.message);
    const std::string message(raw.begin(), raw.end());
    Bytes sig = from_hex(v.signature);
    ASSERT_TRUE(check_ed25519_public_key(key_span(key)));
    EXPECT_TRUE(verify_ed25519(key_span(key), message, sig_span(sig)));
    EXPECT_FALSE(verify_ed25519(key_span(key), message + "x", sig_span(sig)));
    sig[0] ^= 1;  // R no longer matches
    EXPECT_FALSE(verify_ed25519(key_span(key), message, sig_span(sig)));
  }
}

TEST(VerifyEd25519, TakesSmallOrderAndNonCanonicalKeysButNotOversizedS) {
  // A = the neutral point, so [S]B - [k]A = [S]B: with S = 0, R is the neutral point's encoding.
  Bytes neutral(32, 0);
  // The encoding is little-endian, so byte 0 holds the low bits: this is y = 1 with the sign bit
  // of x clear.
  neutral[0] = 1;
  Bytes sig(64, 0);
  // R (bytes 0 to 31) copies the neutral encoding and S (bytes 32 to 63) is zero; the R half is
  // kept when S is replaced below.
  sig[0] = 1;
  EXPECT_TRUE(verify_ed25519(key_span(neutral), "any message", sig_span(sig)));

  // The same point with y written as p + 1, and with the sign bit set on x = 0.
  Bytes y_above_p(32, 0xff);
  y_above_p[0] = 0xee;
  y_above_p[31] = 0x7f;
  Bytes signed_zero = neutral;
  signed_zero[31] = 0x80;
  // Point decoding accepts y at or above p, and a set sign bit on x = 0, rather than refusing
  // them.
  for (const Bytes* key : {&neutral, &y_above_p, &signed_zero}) {
    EXPECT_TRUE(check_ed25519_public_key(key_span(*key)));
  }
  EXPECT_TRUE(verify_ed25519(key_span(y_above_p), "m", sig_span(sig)));
  EXPECT_TRUE(verify_ed25519(key_span(signed_zero), "m", sig_span(sig)));

  // S = L satisfies the equation ([L]B is the neutral point) but is refused.
  const Bytes order = from_hex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  // Only S is overwritten; R stays the neutral point, so without the range check the equation
  // would hold.
  std::copy(order.begin(), order.end(), sig.begin() + 32);
  auto refused = verify_ed25519(key_span(neutral), "m", sig_span(sig));
  ASSERT_FALSE(refused);
  // The specific message shows that the range check runs before the equation.
  EXPECT_EQ(refused.error().message(), "signature scalar S is not below the group order");

  // y = 2 gives no x, written plainly and as p + 2.
  Bytes no_x(32, 0);
  no_x[0] = 2;
  Bytes no_x_above_p = y_above_p;
  no_x_above_p[0] = 0xef;
  for (const Bytes* key : {&no_x, &no_x_above_p}) {
    auto bad = check_ed25519_public_key(key_span(*key));
    ASSERT_FALSE(bad);
    // message() is only the outermost text; the trust-check test below also sees the inner reason
    // through chain().
    EXPECT_EQ(bad.error().message(), "invalid Ed25519 public key");
  }
}

// Builds the JSON text of the signature object by plain concatenation with no escaping, which
// works for the base64 and algorithm strings used here.
std::string block(const ManifestSignature& s) {
  return R"({"algorithm":")" + s.algorithm + R"(","public_key":")" + s.public_key +
         R"(","signature":")" + s.signature + R"("})";
}

// manifest_ is declared before signature_, so it is already checked when signature_ signs its
// signing bytes. The signature is made with kSecret and labelled with kPublicKey, which must be
// the public half of that secret.
class VerifyManifestSignature : public ::testing::Test {
 protected:
  ValidManifest manifest_ = *checked(example_manifest());
  ManifestSignature signature_{"ed25519", kPublicKey,
                               encode_base64(sign(*manifest_signing_bytes(manifest_)))};
};

TEST_F(VerifyManifestSignature, AcceptsAGoodSignature) {
  EXPECT_TRUE(verify_manifest_signature(manifest_, signature_, kPublicKey));
}

TEST_F(VerifyManifestSignature, ReportsTheFirstFailingStep) {
  // Dropping the final '=' leaves 43 characters, which fails the multiple-of-4 rule.
  const std::string no_padding = kPublicKey.substr(0, 43);
  const std::string dirty_bits = kPublicKey.substr(0, 42) + "p=";  // "o" -> "p" sets a low bit
  // Judging by the expected error, this text decodes to 32 bytes whose point check fails.
  const std::string no_x = "AgAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
  const std::string bad_sig = "not base64";
  // Well-formed base64 of the wrong length, so decoding passes and the size check fails.
  const std::string sig48 = encode_base64(Bytes(48, 7));
  // A manifest that fails its check never reaches the trust check.
  Manifest invalid = *manifest_;
  invalid.schema = 2;

  struct Case {
    std::string name;
    ManifestSignature signature;
    std::string trusted;
    Manifest manifest;
    std::vector<std::string> chain;
  };
  // The cases follow the order of the checks. The algorithm is compared exactly before anything
  // else, and then the signer's key text is compared as text with the trusted text. The trusted
  // key is decoded and sized before the signature is, and the signature's size and the key's point
  // check both come before the equation. Where possible, later inputs are bad too, so checks that
  // ran in another order would produce a different chain.
  const std::vector<Case> cases = {
      {"algorithm case",
       {"Ed25519", "other", bad_sig},
       kPublicKey,
       *manifest_,
       {"unsupported manifest signature algorithm Ed25519"}},
      {"algorithm space",
       {"ed25519 ", kPublicKey, sig48},
       kPublicKey,
       *manifest_,
       {"unsupported manifest signature algorithm ed25519 "}},
      {"key line feed",
       {"ed25519", kPublicKey + "\n", bad_sig},
       kPublicKey,
       *manifest_,
       {"manifest was signed by an untrusted public key"}},
      {"key same bytes, other text",
       {"ed25519", dirty_bits, signature_.signature},
       kPublicKey,
       *manifest_,
       {"manifest was signed by an untrusted public key"}},
      {"key without padding",
       {"ed25519", no_padding, bad_sig},
       no_padding,
       *manifest_,
       {"decode base64 trusted public key", "invalid length 43: not a multiple of 4"}},
      {"key trailing bits",
       {"ed25519", dirty_bits, bad_sig},
       dirty_bits,
       *manifest_,
       {"decode base64 trusted public key", "invalid last symbol at offset 42"}},
      {"empty key",
       {"ed25519", "", bad_sig},
       "",
       *manifest_,
       {"trusted public key must be 32 bytes, got 0"}},
      {"signature line break",
       {"ed25519", kPublicKey,
        signature_.signature.substr(0, 44) + "\n" + signature_.signature.substr(44)},
       kPublicKey,
       *manifest_,
       {"decode base64 manifest signature", "invalid length 89: not a multiple of 4"}},
      {"48-byte signature",
       {"ed25519", kPublicKey, sig48},
       kPublicKey,
       *manifest_,
       {"manifest signature must be 64 bytes, got 48"}},
      {"key with no x",
       {"ed25519", no_x, signature_.signature},
       no_x,
       *manifest_,
       {"invalid Ed25519 public key", "the y coordinate has no x on the curve"}},
      {"invalid manifest",
       signature_,
       kPublicKey,
       invalid,
       {"unsupported manifest schema 2; expected 1"}},
      {"signature of another manifest",
       {"ed25519", kPublicKey, encode_base64(sign("{}"))},
       kPublicKey,
       *manifest_,
       {"manifest signature verification failed", "signature does not match the message and key"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto manifest = checked(c.manifest);
    // Both branches must be Result<void>, so a failed check is rewrapped as the error of the trust
    // check's result type.
    auto result = manifest ? verify_manifest_signature(*manifest, c.signature, c.trusted)
                           : Result<void>(tl::unexpected(manifest.error()));
    ASSERT_FALSE(result);
    // chain() lists the messages from the outermost context inward, and the whole list must match.
    EXPECT_EQ(result.error().chain(), c.chain);
  }
}

TEST_F(VerifyManifestSignature, RefusesAnOversizedScalar) {
  // S + L is the same scalar modulo L, so only the range check can refuse it.
  Bytes sig = *decode_base64_strict(signature_.signature);
  const Bytes order = from_hex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  // Adds L to S byte by byte in little-endian order. S is below L because the signature was valid,
  // so S + L fits in 32 bytes and the final carry is zero.
  unsigned carry = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    const unsigned sum = sig[32 + i] + order[i] + carry;
    sig[32 + i] = static_cast<std::uint8_t>(sum);
    carry = sum >> 8;
  }
  ManifestSignature oversized = signature_;
  oversized.signature = encode_base64(sig);
  auto result = verify_manifest_signature(manifest_, oversized, kPublicKey);
  ASSERT_FALSE(result);
  // Only the outer message is compared at this level.
  EXPECT_EQ(result.error().message(), "manifest signature verification failed");
}

// Uses the same signature as the raw neutral-point test (S = 0, R neutral), with the neutral key
// as both signer and trusted key. The trust check adds no refusal of small-order keys, so the
// fixture manifest's bytes verify.
TEST_F(VerifyManifestSignature, AcceptsASmallOrderKey) {
  const std::string neutral = "AQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
  Bytes sig(64, 0);
  sig[0] = 1;
  EXPECT_TRUE(
      verify_manifest_signature(manifest_, {"ed25519", neutral, encode_base64(sig)}, neutral));
}

// The signature covers the canonical signing bytes, not the document text. So each entry of `same`
// must still verify: escaped characters, reordered keys, a repeated size key with equal values,
// whitespace, unknown fields at any level, and a reordered envelope. Each entry of `changed`
// alters one signed value, including the case of a path, and must fail.
TEST_F(VerifyManifestSignature, CoversTheValuesNotTheDocument) {
  const std::string sha_a(64, 'a');
  const std::string zeros(64, '0');
  const std::string sig = block(signature_);
  // The arguments are pasted in raw, so size and exe must already be JSON literals.
  const auto file = [](const std::string& size, const std::string& sha, const std::string& exe) {
    return R"({"size":)" + size + R"(,"sha256":")" + sha + R"(","executable":)" + exe + "}";
  };
  // Builds an envelope around the example manifest with three parts varied: the version text, the
  // entry for bin/a.dat, and the spelling of the Data/b.dat key; the signature block is always
  // that of signature_.
  const auto document = [&](const std::string& version, const std::string& a_file,
                            const std::string& b_key) {
    return R"({"manifest":{"schema":1,"app_id":"game","channel":"live","version":")" + version +
           R"(","created_unix":0,"files":{"bin/a.dat":)" + a_file + R"(,")" + b_key + R"(":)" +
           file("0", zeros, "true") + "}},\"signature\":" + sig + "}";
  };
  const std::string a = file("3", sha_a, "false");
  const std::vector<std::string> same = {
      document("1.0", a, "Data/b.dat"),
      document("1\\u002e0", a, "Data\\/b.dat"),
      document("1.0", R"({"executable":false,"sha256":")" + sha_a + R"(","size":3,"size":3})",
               "Data/b.dat"),
      document("1.0",
               R"({ "size" : 3 , "x" : {"y":[1]},)"
               "\n  "
               R"("sha256":")" +
                   sha_a + R"(","executable":false})",
               "Data/b.dat"),
      R"({"other":[1,2],"signature":)" + sig + R"(,"manifest":{"files":{"Data/b.dat":)" +
          file("0", zeros, "true") + R"(,"bin/a.dat":)" + a +
          R"(},"created_unix":0,"version":"1.0","channel":"live","app_id":"game","schema":1,)"
          R"("extra":"z"}})",
  };
  for (const auto& text : same) {
    SCOPED_TRACE(text);
    auto envelope = parse_manifest(text);
    ASSERT_TRUE(envelope) << envelope.error().message();
    // The signature is optional in an envelope, so its presence is asserted before it is
    // dereferenced.
    ASSERT_TRUE(envelope->signature);
    auto verified = verify_manifest_signature(envelope->manifest, *envelope->signature, kPublicKey);
    EXPECT_TRUE(verified) << verified.error().message();
  }
  const std::vector<std::string> changed = {
      document("1.1", a, "Data/b.dat"),
      document("1.0", file("4", sha_a, "false"), "Data/b.dat"),
      document("1.0", file("3", sha_a, "true"), "Data/b.dat"),
      document("1.0", file("3", std::string(63, 'a') + "b", "false"), "Data/b.dat"),
      document("1.0", a, "data/b.dat"),
  };
  for (const auto& text : changed) {
    SCOPED_TRACE(text);
    auto envelope = parse_manifest(text);
    ASSERT_TRUE(envelope) << envelope.error().message();
    auto verified = verify_manifest_signature(envelope->manifest, *envelope->signature, kPublicKey);
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.error().message(), "manifest signature verification failed");
  }
}

}  // namespace
}  // namespace vantae
