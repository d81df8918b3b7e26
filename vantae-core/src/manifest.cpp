#include "vantae/manifest.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantae/channel.h"
#include "vantae/json_fault_text.h"
#include "vantae/json_read.h"
#include "vantae/key_rules.h"
#include "vantae/utf8.h"

namespace vantae {
namespace {

using Json = nlohmann::json;

// The cause under "parse manifest json".
std::string fault_text(const JsonFault& fault) {
  return json_fault_text(fault, JsonFaultWording::kManifest);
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

class FileSink final : public JsonRecordSink {
 public:
  explicit FileSink(ManifestFile& out)
      : JsonRecordSink(kFileRecord),
        size_(out.size),
        sha256_(out.sha256, kMaxManifestTextBytes),
        executable_(out.executable) {}

 protected:
  JsonSink& member_sink(std::size_t index) override {
    switch (index) {
      case 0:
        return size_;
      case 1:
        return sha256_;
      default:
        return executable_;
    }
  }

 private:
  JsonScalarSink<std::uint64_t> size_;
  JsonScalarSink<std::string> sha256_;
  JsonScalarSink<bool> executable_;
};

// The `files` map. Entries are read in document order; the fault is that of the failing entry
// whose key sorts first, as when they are taken in key order.
class FilesSink final : public JsonSink, public JsonObjectSink {
 public:
  explicit FilesSink(std::map<std::string, ManifestFile>& out)
      : JsonSink("a map"), out_(out), entry_sink_(entry_) {}

  void begin() override {
    out_.clear();
    faults_.clear();
    long_key_.reset();
  }
  tl::expected<JsonObjectSink*, std::string> object() override { return this; }

  [[nodiscard]] std::size_t max_key_bytes() const override { return kMaxManifestTextBytes; }
  JsonSink* long_key(std::size_t length) override {
    // Its entry is skipped, and the map fails with it.
    if (!long_key_) {
      long_key_ = json_record_detail::text_too_long(length, "a key", kMaxManifestTextBytes);
    }
    return nullptr;
  }

  JsonSink* member(std::string& key) override {
    key_.assign(key);  // at its size: the reader's buffer has room to spare
    entry_ = ManifestFile{};
    entry_sink_.begin();
    return &entry_sink_;
  }

  void member_done(RecordFault fault) override {
    // A repeated key's later entry replaces the earlier one, its fault included.
    if (fault) {
      faults_.insert_or_assign(std::move(key_), std::move(*fault));
      return;
    }
    if (!faults_.empty()) faults_.erase(key_);
    // The signed form writes keys in ascending order, so most go straight to the end.
    out_.insert_or_assign(out_.end(), std::move(key_), std::move(entry_));
  }

  RecordFault end() override {
    if (long_key_) return long_key_;
    if (faults_.empty()) return std::nullopt;
    return faults_.begin()->second;
  }

 private:
  std::map<std::string, ManifestFile>& out_;
  std::string key_;
  ManifestFile entry_;
  FileSink entry_sink_;
  // Key -> fault of each entry that failed; empty for any manifest that reads.
  std::map<std::string, std::string> faults_;
  // The fault of the first key too long to hold.
  RecordFault long_key_;
};

class ManifestSink final : public JsonRecordSink {
 public:
  explicit ManifestSink(Manifest& out)
      : JsonRecordSink(kManifestRecord),
        out_(out),
        schema_(out.schema),
        app_id_(out.app_id, kMaxManifestTextBytes),
        channel_(out.channel, kMaxManifestTextBytes),
        version_(out.version, kMaxManifestTextBytes),
        created_unix_(out.created_unix),
        files_(out.files) {}

  void begin() override {
    out_ = Manifest{};
    JsonRecordSink::begin();
  }

 protected:
  JsonSink& member_sink(std::size_t index) override {
    switch (index) {
      case 0:
        return schema_;
      case 1:
        return app_id_;
      case 2:
        return channel_;
      case 3:
        return version_;
      case 4:
        return created_unix_;
      default:
        return files_;
    }
  }

 private:
  Manifest& out_;
  JsonScalarSink<std::uint32_t> schema_;
  JsonScalarSink<std::string> app_id_;
  JsonScalarSink<std::string> channel_;
  JsonScalarSink<std::string> version_;
  JsonScalarSink<std::uint64_t> created_unix_;
  FilesSink files_;
};

class SignatureSink final : public JsonRecordSink {
 public:
  explicit SignatureSink(ManifestSignature& out)
      : JsonRecordSink(kSignatureRecord),
        algorithm_(out.algorithm, kMaxManifestTextBytes),
        public_key_(out.public_key, kMaxManifestTextBytes),
        signature_(out.signature, kMaxManifestTextBytes) {}

 protected:
  JsonSink& member_sink(std::size_t index) override {
    switch (index) {
      case 0:
        return algorithm_;
      case 1:
        return public_key_;
      default:
        return signature_;
    }
  }

 private:
  JsonScalarSink<std::string> algorithm_;
  JsonScalarSink<std::string> public_key_;
  JsonScalarSink<std::string> signature_;
};

// The envelope's `signature`: null gives no signature, an object is read as the block.
class SignatureSlot final : public JsonSink {
 public:
  explicit SignatureSlot(ManifestSignature& out)
      : JsonSink(kSignatureRecord.expected), record_(out) {}

  void begin() override { present_ = false; }
  RecordFault scalar(Json&& value) override {
    if (value.is_null()) return std::nullopt;
    return JsonSink::scalar(std::move(value));
  }
  tl::expected<JsonObjectSink*, std::string> object() override {
    present_ = true;
    record_.begin();
    return &record_;
  }

  [[nodiscard]] bool present() const { return present_; }

 private:
  SignatureSink record_;
  bool present_ = false;
};

class EnvelopeSink final : public JsonRecordSink {
 public:
  EnvelopeSink(JsonSink& manifest, JsonSink& signature)
      : JsonRecordSink(kEnvelopeRecord), manifest_(manifest), signature_(signature) {}

 protected:
  JsonSink& member_sink(std::size_t index) override { return index == 0 ? manifest_ : signature_; }

 private:
  JsonSink& manifest_;
  JsonSink& signature_;
};

// The whole document, read as an envelope or as a bare manifest. Which one is known only at
// its end (a member "manifest" anywhere makes it an envelope), so until "manifest" comes the
// top-level members are read both ways; from then on the bare manifest's members are skipped.
class DocumentSink final : public JsonSink, public JsonObjectSink {
 public:
  explicit DocumentSink(Manifest& out)
      : JsonSink(kManifestRecord.expected),
        manifest_(out),
        signature_(signature_block_),
        envelope_(manifest_, signature_) {}

  void begin() override {
    manifest_.begin();
    envelope_.begin();
    signature_.begin();
    envelope_form_ = false;
  }
  tl::expected<JsonObjectSink*, std::string> object() override { return this; }

  // No longer key is a member of either form.
  [[nodiscard]] std::size_t max_key_bytes() const override {
    return std::max(manifest_.max_key_bytes(), envelope_.max_key_bytes());
  }
  JsonSink* member(std::string& key) override {
    if (key == "manifest") envelope_form_ = true;  // the bare members read so far are dropped
    to_envelope_ = true;
    if (JsonSink* sink = envelope_.member(key)) return sink;
    to_envelope_ = false;
    return envelope_form_ ? nullptr : manifest_.member(key);
  }
  void member_done(RecordFault fault) override {
    if (to_envelope_) {
      envelope_.member_done(std::move(fault));
    } else {
      manifest_.member_done(std::move(fault));
    }
  }
  RecordFault end() override { return envelope_form_ ? envelope_.end() : manifest_.end(); }

  [[nodiscard]] bool envelope_form() const { return envelope_form_; }
  // The signature block, for an envelope that carries one.
  std::optional<ManifestSignature> take_signature() {
    if (!envelope_form_ || !signature_.present()) return std::nullopt;
    return std::move(signature_block_);
  }

 private:
  ManifestSink manifest_;
  ManifestSignature signature_block_;
  SignatureSlot signature_;
  EnvelopeSink envelope_;
  bool envelope_form_ = false;
  bool to_envelope_ = false;
};

// `body` is the whole text or its pieces.
template <class Body>
Result<ManifestEnvelope> read_manifest(const Body& body) {
  Manifest manifest;
  DocumentSink document(manifest);
  auto read = read_json_into(body, document);
  if (!read) return fail(Error(fault_text(read.error())).context("parse manifest json"));
  if (const RecordFault& fault = *read) {
    return fail(Error(*fault).context(document.envelope_form() ? "parse manifest envelope"
                                                               : "parse legacy manifest"));
  }
  auto valid = ValidManifest::check(std::move(manifest));
  if (!valid) return tl::unexpected(std::move(valid.error()));
  return ManifestEnvelope{std::move(*valid), document.take_signature()};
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

// Keys of files the patcher writes itself, in the form of `normalize_manifest_key`. A file
// listed under one would be overwritten by the patcher's own write and fetched again next run.
struct ReservedKey {
  std::string_view key;
  std::string_view what;
};
constexpr std::string_view kStateFileRole = "the install state file";
constexpr std::string_view kLockFileRole = "the install lock file";
constexpr ReservedKey kReservedKeys[] = {
    {".vantae-patch/state.json", kStateFileRole},
    {".vantae-patch/lock", kLockFileRole},
};

Error collision(std::string_view key, std::string_view what) {
  return Error("file " + std::string(key) + " collides with " + std::string(what));
}

// The keys of a manifest by the file each names, as far as validation has come: every key that
// is its own comparison form (the whole map), and of the others those seen so far. Only a key that
// its comparison form changes is held again, so a manifest of plain keys costs nothing more.
class KeyIndex {
 public:
  explicit KeyIndex(const std::map<std::string, ManifestFile>& files) : files_(files) {}

  // Called for each key in key order with its normal form, until it first answers: the earlier
  // key that names the same file, if there is one (of which one would be fetched again on every
  // run).
  std::optional<std::string_view> earlier_same_file(const std::string& key,
                                                    std::string_view normal) {
    const bool changed = normal != key;
    if (changed && normal < key) {
      const auto same = files_.find(std::string(normal));
      if (same != files_.end()) return same->first;
    }
    if (const auto seen = changed_.find(normal); seen != changed_.end()) return seen->second;
    if (changed) changed_.emplace(normal, key);
    return std::nullopt;
  }

  // Once every key was seen: the key whose file is `form`, if there is one.
  [[nodiscard]] std::optional<std::string_view> key_of(std::string_view form) const {
    if (const auto own = files_.find(std::string(form)); own != files_.end()) return own->first;
    if (const auto seen = changed_.find(form); seen != changed_.end()) return seen->second;
    return std::nullopt;
  }

 private:
  const std::map<std::string, ManifestFile>& files_;
  // Normal form -> the first key that normalisation changed into it.
  std::map<std::string, std::string_view, std::less<>> changed_;
};

// Finds a key whose file would have to be a folder on the path of another key's file ("a" beside
// "a/b"): whichever is installed first, the other fails on every run.
class FileAsFolderCheck {
 public:
  explicit FileAsFolderCheck(const KeyIndex& index) : index_(index) {}

  // The key, if any, whose file is a folder on the path of `normal`, the form of a key.
  std::optional<std::string_view> file_on_path(std::string_view normal) {
    // Keys in key order mostly share their folders with the one before; those were looked up.
    for (std::size_t slash = normal.find('/'); slash != std::string_view::npos;
         slash = normal.find('/', slash + 1)) {
      const std::string_view folder = normal.substr(0, slash);
      if (checked_.size() >= slash && std::string_view(checked_).substr(0, slash) == folder &&
          (checked_.size() == slash || checked_[slash] == '/')) {
        continue;
      }
      // A key that names no file is refused at its own turn.
      if (const auto file = index_.key_of(folder); file && !key_names_no_file(*file)) return file;
    }
    const std::size_t last = normal.rfind('/');
    checked_.assign(last == std::string_view::npos ? std::string_view() : normal.substr(0, last));
    return std::nullopt;
  }

 private:
  const KeyIndex& index_;
  // The folder of the last key, every folder on whose path was looked up.
  std::string checked_;
};

template <class Body>
Result<ManifestEnvelope> parse_manifest_body(const Body& body) {
  // What the document declares is held, and a hostile server can declare more than fits.
  try {
    return read_manifest(body);
  } catch (const std::bad_alloc&) {
    return fail(Error("out of memory").context("manifest is too large to read"));
  }
}

}  // namespace

Result<ManifestEnvelope> parse_manifest(std::string_view body) { return parse_manifest_body(body); }

Result<ManifestEnvelope> parse_manifest(const JsonPieces& body) {
  return parse_manifest_body(body);
}

Result<ValidManifest> ValidManifest::check(Manifest manifest) {
  if (auto valid = validate_manifest(manifest); !valid) return tl::unexpected(valid.error());
  return ValidManifest(std::move(manifest));
}

Result<void> validate_manifest(const Manifest& manifest, NameRules rules) {
  if (manifest.schema != 1) {
    return fail("unsupported manifest schema " + std::to_string(manifest.schema) + "; expected 1");
  }
  if (is_blank_unicode(manifest.app_id)) return fail("manifest app_id is empty");
  if (is_blank_unicode(manifest.channel)) return fail("manifest channel is empty");
  KeyIndex index(manifest.files);
  FileAsFolderCheck file_as_folder(index);
  std::array<std::string, std::size(kReservedKeys)> reserved_forms;
  for (std::size_t i = 0; i < reserved_forms.size(); ++i) {
    reserved_forms[i] = key_comparison_form(kReservedKeys[i].key, rules);
  }
  std::uint64_t total_size = 0;
  for (const auto& [key, file] : manifest.files) {
    if (auto path = validate_relative_path(key, rules); !path) return path;
    if (!is_lower_hex_digest(file.sha256)) {
      Error error("file " + key + " has invalid sha256 " + file.sha256);
      if (is_hex_digest(file.sha256)) {
        error = Error("hexadecimal digits of a sha256 must be lower case")
                    .context("file " + key + " has invalid sha256 " + file.sha256);
      }
      return fail(std::move(error));
    }
    std::string storage;
    const std::string_view normal = key_comparison_form(key, storage, rules);
    for (std::size_t i = 0; i < reserved_forms.size(); ++i) {
      if (normal == reserved_forms[i]) return fail(collision(key, kReservedKeys[i].what));
    }
    if (auto earlier = index.earlier_same_file(key, normal)) {
      std::string message =
          "files " + std::string(*earlier) + " and " + key + " name the same file";
      if (normalize_manifest_key(*earlier) != normalize_manifest_key(key)) {
        message += " on a file system that ignores letter case";
      }
      return fail(std::move(message));
    }
    // The run adds the sizes of the files it fetches; the sum of all of them must fit.
    if (file.size > std::numeric_limits<std::uint64_t>::max() - total_size) {
      return fail("manifest file sizes add up to more than " +
                  std::to_string(std::numeric_limits<std::uint64_t>::max()) + " bytes");
    }
    total_size += file.size;
  }
  // Keys that can never settle, looked for once every key is known: one that names no file, and
  // one whose file is a folder on the path of another's.
  for (const auto& [key, file] : manifest.files) {
    if (key_names_no_file(key)) return fail("file " + key + " names a folder, not a file");
    std::string storage;
    if (const auto outer = file_as_folder.file_on_path(key_comparison_form(key, storage, rules))) {
      std::string message =
          "file " + std::string(*outer) + " is also a folder on the path of file " + key;
      if (!normalize_manifest_key(key).starts_with(normalize_manifest_key(*outer) + "/")) {
        message += " on a file system that ignores letter case";
      }
      return fail(std::move(message));
    }
  }
  return {};
}

StateFolderKeys state_folder_keys(const std::filesystem::path& install_dir,
                                  const std::filesystem::path& state_file,
                                  const std::filesystem::path& lock_file) {
  return {key_inside_install(install_dir, state_file), key_inside_install(install_dir, lock_file)};
}

Result<void> validate_state_folder_keys(const Manifest& manifest, const StateFolderKeys& own) {
  struct OwnFile {
    std::string form;
    std::string_view what;
  };
  std::vector<OwnFile> forms;
  // A path that cannot be resolved is left to the run's own errors.
  for (const auto& [key, what] :
       {std::pair{&own.state_file, kStateFileRole}, std::pair{&own.lock_file, kLockFileRole}}) {
    if (*key) forms.push_back({key_comparison_form(**key, kHostNameRules), what});
  }
  if (forms.empty()) return {};
  for (const auto& [key, entry] : manifest.files) {
    std::string storage;
    const std::string_view normal = key_comparison_form(key, storage, kHostNameRules);
    for (const OwnFile& file : forms) {
      if (normal == file.form) return fail(collision(key, file.what));
    }
  }
  return {};
}

}  // namespace vantae
