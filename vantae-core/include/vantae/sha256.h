#pragma once

#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "vantae/error.h"

namespace vantae {

/// Size of the one buffer through which `sha256_file` streams a file.
inline constexpr std::size_t kHashBufferSize = 128 * 1024;

/// An incremental SHA-256 computation: bytes added in any number of pieces give the digest of
/// their concatenation.
class Sha256 {
 public:
  /// A computation over no bytes yet. Error: "SHA-256 is not available".
  static Result<Sha256> start();

  Sha256(Sha256&& other) noexcept;
  Sha256& operator=(Sha256&& other) noexcept;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  ~Sha256();

  /// Adds `bytes` to the input.
  void update(std::string_view bytes);
  /// Adds the content of the file at `path`, read through `buffer` (which must not be empty).
  /// Errors: "open {}" (also for a folder) or "read {}" with the path, the system error behind
  /// it; the bytes read before a failed read have been added.
  Result<void> update_from_file(const std::filesystem::path& path, std::span<char> buffer);
  /// The digest of everything added, as 64 lowercase hexadecimal digits. Ends the computation:
  /// call nothing but the destructor or an assignment afterwards.
  std::string finish();

 private:
  struct State;  // the library's digest context
  explicit Sha256(std::unique_ptr<State> state);

  std::unique_ptr<State> state_;
};

/// SHA-256 of the file's content as 64 lowercase hexadecimal digits. Errors: "open {}" (also for
/// a folder) or "read {}" with the path, the system error behind it.
Result<std::string> sha256_file(const std::filesystem::path& path);

/// `sha256_file` reading through the caller's `buffer` (up to its whole length per read), so a
/// caller that hashes many files keeps one buffer. `buffer` must not be empty.
Result<std::string> sha256_file(const std::filesystem::path& path, std::span<char> buffer);

}  // namespace vantae
