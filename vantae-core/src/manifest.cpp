#include "vantae/manifest.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "vantae/json_read.h"
#include "vantae/protected_paths.h"
#include "vantae/utf8.h"

namespace vantae {
namespace {

using Json = nlohmann::json;

// The cause under "parse manifest json".
std::string fault_text(const JsonFault& fault) {
  const std::string at =
      " at line " + std::to_string(fault.line) + " column " + std::to_string(fault.column);
  switch (fault.kind) {
    case JsonFaultKind::kByteOrderMark:
      // The JSON library would skip it; in a manifest it is content, and wrong.
      return "unexpected byte-order mark" + at;
    case JsonFaultKind::kTooDeep:
      return "recursion limit exceeded" + at;
    case JsonFaultKind::kNumberOutOfRange:
      return "number out of range" + at;
    case JsonFaultKind::kDuplicateKey:  // not asked for: a repeated member keeps its last value
    case JsonFaultKind::kSyntax:
    case JsonFaultKind::kTrailingCharacters:
      break;
  }
  return fault.detail + at;
}

constexpr JsonMember kFileMembers[] = {{"size"}, {"sha256"}, {"executable"}};
constexpr JsonRecordSpec kFileRecord{"struct ManifestFile", kFileMembers};

constexpr JsonMember kManifestMembers[] = {{"schema"},  {"app_id"},       {"channel"},
                                           {"version"}, {"created_unix"}, {"files"}};
constexpr JsonRecordSpec kManifestRecord{"struct Manifest", kManifestMembers};

constexpr JsonMember kSignatureMembers[] = {{"algorithm"}, {"public_key"}, {"signature"}};
constexpr JsonRecordSpec kSignatureRecord{"struct ManifestSignature", kSignatureMembers};

constexpr JsonMember kEnvelopeMembers[] = {{"manifest"}, {"signature", /*required=*/false}};
constexpr JsonRecordSpec kEnvelopeRecord{"struct ManifestEnvelope", kEnvelopeMembers};

RecordFault read_file_entry(const Json& value, ManifestFile& out) {
  return read_json_record(value, kFileRecord,
                          [&](std::size_t i, const Json& member) -> RecordFault {
                            switch (i) {
                              case 0:
                                return read_json_u64(member, out.size);
                              case 1:
                                return read_json_string(member, out.sha256);
                              default:
                                return read_json_bool(member, out.executable);
                            }
                          });
}

RecordFault read_files(const Json& value, std::map<std::string, ManifestFile>& out) {
  if (!value.is_object()) return invalid_type(value, "a map");
  std::map<std::string, ManifestFile> files;
  // The object's map is already in the same byte order as ours, so each entry goes at the end.
  for (const auto& [key, entry] : value.get_ref<const Json::object_t&>()) {
    ManifestFile file;
    if (auto fault = read_file_entry(entry, file)) return fault;
    files.emplace_hint(files.end(), key, std::move(file));
  }
  out = std::move(files);
  return std::nullopt;
}

RecordFault read_manifest(const Json& value, Manifest& out) {
  return read_json_record(value, kManifestRecord,
                          [&](std::size_t i, const Json& member) -> RecordFault {
                            switch (i) {
                              case 0:
                                return read_json_u32(member, out.schema);
                              case 1:
                                return read_json_string(member, out.app_id);
                              case 2:
                                return read_json_string(member, out.channel);
                              case 3:
                                return read_json_string(member, out.version);
                              case 4:
                                return read_json_u64(member, out.created_unix);
                              default:
                                return read_files(member, out.files);
                            }
                          });
}

RecordFault read_signature(const Json& value, ManifestSignature& out) {
  return read_json_record(value, kSignatureRecord,
                          [&](std::size_t i, const Json& member) -> RecordFault {
                            switch (i) {
                              case 0:
                                return read_json_string(member, out.algorithm);
                              case 1:
                                return read_json_string(member, out.public_key);
                              default:
                                return read_json_string(member, out.signature);
                            }
                          });
}

RecordFault read_envelope(const Json& value, ManifestEnvelope& out) {
  return read_json_record(value, kEnvelopeRecord,
                          [&](std::size_t i, const Json& member) -> RecordFault {
                            if (i == 0) return read_manifest(member, out.manifest);
                            if (member.is_null()) {
                              out.signature.reset();
                              return std::nullopt;
                            }
                            ManifestSignature signature;
                            if (auto fault = read_signature(member, signature)) return fault;
                            out.signature = std::move(signature);
                            return std::nullopt;
                          });
}

// Digests are required in lower case: the patcher computes lowercase digests and compares the
// texts byte for byte, so an upper-case entry would never match and would be fetched, and then
// refused by the download's hash check, on every run. Refusing it here names the real fault.
bool is_lower_hex_digest(std::string_view text) {
  if (text.size() != 64) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool is_hex_digest(std::string_view text) {
  if (text.size() != 64) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Length of the name starting at `from`, up to the next separator or the end.
std::size_t name_length(std::string_view key, std::size_t from) {
  std::size_t end = from;
  while (end < key.size() && !is_separator(key[end])) ++end;
  return end - from;
}

bool is_absolute(std::string_view key) {
  if (key.size() >= 3 && is_ascii_letter(key[0]) && key[1] == ':' && is_separator(key[2])) {
    return true;  // C:\ or C:/
  }
  if (key.size() < 2 || !is_separator(key[0]) || !is_separator(key[1])) return false;
  if (key.starts_with("\\\\?\\")) return true;                                // \\?\...
  if (key.size() >= 4 && key[2] == '.' && is_separator(key[3])) return true;  // \\.\...
  const std::size_t server = name_length(key, 2);
  if (server == 0 || 2 + server >= key.size()) return false;
  return name_length(key, 2 + server + 1) > 0;  // \\server\share
}

// Keys of files the patcher writes itself, in the form of `normalize_manifest_key`. A file
// listed under one would be overwritten by the patcher's own write and fetched again next run.
struct ReservedKey {
  std::string_view key;
  std::string_view what;
};
constexpr ReservedKey kReservedKeys[] = {
    {".vantae-patch/state.json", "the install state file"},
    {".vantae-patch/lock", "the install lock file"},
};

Error collision(std::string_view key, std::string_view what) {
  return Error("file " + std::string(key) + " collides with " + std::string(what));
}

// Whether `normalize_manifest_key` gives `key` back unchanged: no "\", no empty and no "."
// piece.
bool is_normal_key(std::string_view key) {
  if (key.find('\\') != std::string_view::npos) return false;
  for (std::size_t start = 0; start <= key.size();) {
    const std::size_t length = name_length(key, start);
    const std::string_view piece = key.substr(start, length);
    if (piece.empty() || piece == ".") return false;
    start += length + 1;
  }
  return true;
}

// `key` in the form of `normalize_manifest_key`, held in `storage` only when that differs.
std::string_view normal_form(const std::string& key, std::string& storage) {
  if (is_normal_key(key)) return key;
  storage = normalize_manifest_key(key);
  return storage;
}

// Finds keys that are written differently but name one file, of which one would be fetched again
// on every run. Only a key that normalisation changes can meet another, so only those are held.
class SameFileCheck {
 public:
  explicit SameFileCheck(const std::map<std::string, ManifestFile>& files) : files_(files) {}

  // Called for each key in key order with its normal form, until it first answers: the earlier
  // key that names the same file, if there is one.
  std::optional<std::string_view> earlier_key(const std::string& key, std::string_view normal) {
    const bool changed = normal != key;
    if (changed && normal < key) {
      const auto same = files_.find(std::string(normal));
      if (same != files_.end()) return same->first;
    }
    if (const auto seen = changed_.find(normal); seen != changed_.end()) return seen->second;
    if (changed) changed_.emplace(normal, key);
    return std::nullopt;
  }

 private:
  const std::map<std::string, ManifestFile>& files_;
  // Normal form -> the first key that normalisation changed into it.
  std::map<std::string, std::string_view, std::less<>> changed_;
};

}  // namespace

Result<ManifestEnvelope> parse_manifest(std::string_view body) {
  auto value = read_json(body);
  if (!value) return fail(Error(fault_text(value.error())).context("parse manifest json"));

  ManifestEnvelope envelope;
  if (value->is_object() && value->contains("manifest")) {
    if (auto fault = read_envelope(*value, envelope)) {
      return fail(Error(*fault).context("parse manifest envelope"));
    }
  } else if (auto fault = read_manifest(*value, envelope.manifest)) {
    return fail(Error(*fault).context("parse legacy manifest"));
  }

  if (auto valid = validate_manifest(envelope.manifest); !valid) {
    return tl::unexpected(std::move(valid.error()));
  }
  return envelope;
}

Result<void> validate_manifest(const Manifest& manifest) {
  if (manifest.schema != 1) {
    return fail("unsupported manifest schema " + std::to_string(manifest.schema) + "; expected 1");
  }
  if (is_blank_unicode(manifest.app_id)) return fail("manifest app_id is empty");
  if (is_blank_unicode(manifest.channel)) return fail("manifest channel is empty");
  SameFileCheck same_file(manifest.files);
  std::uint64_t total_size = 0;
  for (const auto& [key, file] : manifest.files) {
    if (auto path = validate_relative_path(key); !path) return path;
    if (!is_lower_hex_digest(file.sha256)) {
      Error error("file " + key + " has invalid sha256 " + file.sha256);
      if (is_hex_digest(file.sha256)) {
        error = Error("hexadecimal digits of a sha256 must be lower case")
                    .context("file " + key + " has invalid sha256 " + file.sha256);
      }
      return fail(std::move(error));
    }
    std::string storage;
    const std::string_view normal = normal_form(key, storage);
    for (const ReservedKey& reserved : kReservedKeys) {
      if (normal == reserved.key) return fail(collision(key, reserved.what));
    }
    if (auto earlier = same_file.earlier_key(key, normal)) {
      return fail("files " + std::string(*earlier) + " and " + key + " name the same file");
    }
    // The run adds the sizes of the files it fetches; the sum of all of them must fit.
    if (file.size > std::numeric_limits<std::uint64_t>::max() - total_size) {
      return fail("manifest file sizes add up to more than " +
                  std::to_string(std::numeric_limits<std::uint64_t>::max()) + " bytes");
    }
    total_size += file.size;
  }
  return {};
}

Result<void> validate_state_file_key(const Manifest& manifest,
                                     const std::filesystem::path& install_dir,
                                     const std::filesystem::path& state_file) {
  // A path that cannot be resolved is left to the run's own errors.
  const auto state_key = key_inside_install(install_dir, state_file);
  if (!state_key) return {};
  for (const auto& [key, entry] : manifest.files) {
    std::string storage;
    if (normal_form(key, storage) == *state_key) {
      return fail(collision(key, "the install state file"));
    }
  }
  return {};
}

Result<void> validate_relative_path(std::string_view key) {
  if (key.empty()) return fail("empty relative path");
  if (is_absolute(key)) return fail("absolute paths are not allowed: " + std::string(key));

  const auto unsafe = [&] { return fail("unsafe path component in " + std::string(key)); };
  // A root without a prefix, or a drive letter with no root after it ("C:x", "C:").
  if (is_separator(key[0])) return unsafe();
  if (is_ascii_letter(key[0]) && key.size() >= 2 && key[1] == ':') return unsafe();
  // A NUL would cut the path short at the system call ("..\0x" opens ".."), so no piece that
  // passes this check could be trusted to name what it says.
  if (key.find('\0') != std::string_view::npos) return unsafe();

  bool first = true;
  for (std::size_t start = 0; start <= key.size();) {
    const std::size_t length = name_length(key, start);
    const std::string_view piece = key.substr(start, length);
    if (piece == ".." || (first && piece == ".")) return unsafe();
    first = false;
    start += length + 1;
  }
  return {};
}

}  // namespace vantae
