/*
 * Builds the launcher's status from the settings, the install state file, a summary of the remote
 * channel manifest, the update verdict and which configured paths exist, then writes it as JSON.
 * The manifest is read as it streams through a tree of sinks: ManifestSummaryReader takes the
 * top-level object and diverts a "manifest" member to an EnvelopeMember. SummaryFields routes the
 * five wanted keys to small sinks that write straight into one RemoteSummary and ignore values of
 * any other kind. Those sinks cap what they keep of keys and strings, and an overlong text becomes
 * the summary's error instead of a value.
 */
#include "status.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <new>
#include <string>
#include <unordered_set>
#include <utility>

#include "json_record.h"
#include "platform/files.h"
#include "platform/http.h"
#include "vantae/channel.h"
#include "vantae/install_state.h"
#include "vantae/json_fault_text.h"
#include "vantae/path_utf8.h"
#include "vantae/utf8.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Two string members in this order; parse_install_state maps index 0 to channel and index 1 to
// version.
constexpr std::array<vantae::JsonMember, 2> kStateFields{{{"channel"}, {"version"}}};
constexpr vantae::JsonRecordSpec kStateRecord{"struct InstallState", kStateFields,
                                              /*sequence_form=*/true};

// The JSON library's account of a fault quotes the text it last read, which a hostile body can
// make as long as itself: past the bound only its start is kept, cut at a character boundary.
std::string bounded_description(std::string text) {
  // The byte at the bound exists here because the text is longer than it. The loop steps back over
  // UTF-8 continuation bytes (10xxxxxx) so the cut lands on a character's lead byte and never
  // splits a character.
  if (text.size() <= kMaxSummaryTextBytes) return text;
  std::size_t cut = kMaxSummaryTextBytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  text += "... (cut at " + std::to_string(kMaxSummaryTextBytes) + " bytes)";
  return text;
}

// Only the error is set; every other member keeps its default, so to_json writes them as null or
// zero.
RemoteSummary failed(std::string message) {
  RemoteSummary summary;
  summary.error = std::move(message);
  return summary;
}

// Members of the summary that may come in any kind: anything but the wanted one leaves nothing,
// and nothing inside an array or object is kept.
class LenientSink : public vantae::JsonSink {
 public:
  // Base of every member sink. It accepts any value and keeps nothing, so a derived sink overrides
  // only the kind it wants, and a value of another kind is ignored without a fault.
  LenientSink() : JsonSink("any value") {}
  vantae::RecordFault scalar(json&& /*value*/) override { return std::nullopt; }
  // No string is kept but by a sink that says so.
  [[nodiscard]] std::size_t max_string_bytes() const override { return 0; }
  vantae::RecordFault long_string(std::string_view /*start*/, std::size_t /*length*/) override {
    return std::nullopt;
  }
  vantae::RecordFault array() override { return std::nullopt; }
  // Every nested object goes to skip_all_, which returns no sink for any member, so nothing inside
  // it is read.
  tl::expected<vantae::JsonObjectSink*, std::string> object() override { return &skip_all_; }

 private:
  // An object whose members are all skipped.
  class SkipAll final : public vantae::JsonObjectSink {
   public:
    [[nodiscard]] std::size_t max_key_bytes() const override { return 0; }
    vantae::JsonSink* member(std::string& /*key*/) override { return nullptr; }
    void member_done(vantae::RecordFault /*fault*/) override {}
    vantae::RecordFault end() override { return std::nullopt; }
  } skip_all_;
};

// A text of the summary; one longer than `kMaxSummaryTextBytes` is not kept, only noted.
class StringSink final : public LenientSink {
 public:
  explicit StringSink(std::optional<std::string>& out) : out_(out) {}
  // Clearing here lets a repeated member start fresh. A string past kMaxSummaryTextBytes reaches
  // long_string and sets only too_long_, so out_ stays empty.
  void begin() override {
    out_.reset();
    too_long_ = false;
  }
  vantae::RecordFault scalar(json&& value) override {
    // A value that is not a string leaves out_ empty, as begin left it.
    if (value.is_string()) out_ = std::move(value.get_ref<std::string&>());
    return std::nullopt;
  }
  [[nodiscard]] std::size_t max_string_bytes() const override { return kMaxSummaryTextBytes; }
  vantae::RecordFault long_string(std::string_view /*start*/, std::size_t /*length*/) override {
    too_long_ = true;
    return std::nullopt;
  }
  [[nodiscard]] bool too_long() const { return too_long_; }

 private:
  std::optional<std::string>& out_;
  bool too_long_ = false;
};

class UnsignedSink final : public LenientSink {
 public:
  explicit UnsignedSink(std::optional<std::uint64_t>& out) : out_(out) {}
  void begin() override { out_.reset(); }
  // Only a non-negative integer is kept: 1700000000 is stored, while -5, 1.5 or "7" leave the
  // member empty.
  vantae::RecordFault scalar(json&& value) override {
    if (value.is_number_unsigned()) {
      out_ = value.get<std::uint64_t>();
    } else if (value.is_number_integer() && value.get<std::int64_t>() == 0) {
      out_ = 0;  // "-0" is read as a signed zero; it is still the integer 0.
    }
    return std::nullopt;
  }

 private:
  std::optional<std::uint64_t>& out_;
};

// "files": only the number of distinct keys is wanted, so only the keys are kept; one longer
// than the patcher takes is not kept, only noted.
class FileCountSink final : public LenientSink, public vantae::JsonObjectSink {
 public:
  explicit FileCountSink(std::uint64_t& out) : out_(out) {}
  // out_ is zero until end runs, so a "files" value that is not an object counts as zero files.
  void begin() override {
    keys_.clear();
    out_ = 0;
    too_long_ = false;
  }
  tl::expected<vantae::JsonObjectSink*, std::string> object() override { return this; }
  vantae::JsonSink* member(std::string& key) override {
    // The set counts a repeated key once, e.g. {"a":1,"a":2,"b":3} gives 2. The value is skipped
    // because no sink is returned.
    keys_.insert(std::move(key));
    return nullptr;
  }
  [[nodiscard]] std::size_t max_key_bytes() const override { return vantae::kMaxManifestTextBytes; }
  vantae::JsonSink* long_key(std::size_t /*length*/) override {
    too_long_ = true;
    return nullptr;
  }
  [[nodiscard]] bool too_long() const { return too_long_; }
  void member_done(vantae::RecordFault /*fault*/) override {}
  vantae::RecordFault end() override {
    // The keys are dropped once counted, so their storage lasts only while the object is read.
    out_ = keys_.size();
    keys_.clear();
    return std::nullopt;
  }

 private:
  std::uint64_t& out_;
  std::unordered_set<std::string> keys_;
  bool too_long_ = false;
};

// The summary's members of one object; every other member is skipped.
class SummaryFields : public vantae::JsonObjectSink {
 public:
  void reset() { summary_ = RemoteSummary{}; }
  // The longest key it reads, or that reads as an envelope.
  [[nodiscard]] std::size_t max_key_bytes() const override {
    // "created_unix" (12 bytes) is the longest of the keys tested here and of "manifest" (8), so
    // this one bound serves both this class and the envelope reader.
    return std::string_view("created_unix").size();
  }
  vantae::JsonSink* member(std::string& key) override {
    vantae::JsonSink* sink = nullptr;
    if (key == "app_id") {
      sink = &app_id_;
    } else if (key == "channel") {
      sink = &channel_;
    } else if (key == "version") {
      sink = &version_;
    } else if (key == "created_unix") {
      sink = &created_unix_;
    } else if (key == "files") {
      sink = &files_;
    }
    if (sink != nullptr) sink->begin();  // a repeated member replaces what the earlier left
    return sink;
  }
  void member_done(vantae::RecordFault /*fault*/) override {}
  vantae::RecordFault end() override { return std::nullopt; }
  [[nodiscard]] RemoteSummary summary() const {
    const std::pair<const char*, const StringSink*> texts[] = {
        {"app_id", &app_id_}, {"channel", &channel_}, {"version", &version_}};
    // The texts are checked in this order and before the file keys, so the first overlong one
    // names the error. When none is overlong, the filled summary is returned.
    for (const auto& [name, sink] : texts) {
      if (sink->too_long()) {
        return failed("the manifest's " + std::string(name) + " is longer than " +
                      std::to_string(kMaxSummaryTextBytes) + " bytes");
      }
    }
    if (files_.too_long()) {
      return failed("a key of the manifest's files is longer than " +
                    std::to_string(vantae::kMaxManifestTextBytes) + " bytes");
    }
    return summary_;
  }

 private:
  RemoteSummary summary_;
  // The sinks hold references into summary_, so summary_ must be declared before them. This is
  // also why reset assigns in place instead of replacing the object.
  StringSink app_id_{summary_.app_id};
  StringSink channel_{summary_.channel};
  StringSink version_{summary_.version};
  UnsignedSink created_unix_{summary_.created_unix};
  FileCountSink files_{summary_.file_count};
};

// A manifest body read as it streams past: an envelope's "manifest" member (the last one, when
// repeated), else the body's own members.
class ManifestSummaryReader final : public LenientSink, public SummaryFields {
 public:
  // Only a top-level object is read for members; is_object_ records this, so a body of any other
  // kind yields an empty summary.
  tl::expected<vantae::JsonObjectSink*, std::string> object() override {
    is_object_ = true;
    return static_cast<SummaryFields*>(this);
  }
  vantae::JsonSink* member(std::string& key) override {
    // "manifest" is caught before SummaryFields sees it, and begin resets the envelope's fields,
    // so the last "manifest" member is the one kept.
    if (key == "manifest") {
      envelope_member_.begin();
      return &envelope_member_;
    }
    return SummaryFields::member(key);
  }
  [[nodiscard]] RemoteSummary summary() const {
    if (!is_object_) return {};
    // Once an envelope has been seen, its summary wins over any top-level members, even when its
    // value was not an object and so gives an empty summary.
    if (envelope_member_.seen()) return envelope_member_.summary();
    return SummaryFields::summary();
  }

 private:
  class EnvelopeMember final : public LenientSink {
   public:
    void begin() override {
      seen_ = true;
      is_object_ = false;
      fields_.reset();
    }
    tl::expected<vantae::JsonObjectSink*, std::string> object() override {
      is_object_ = true;
      return &fields_;
    }
    [[nodiscard]] bool seen() const { return seen_; }
    [[nodiscard]] RemoteSummary summary() const {
      return is_object_ ? fields_.summary() : RemoteSummary{};
    }

   private:
    bool seen_ = false;
    bool is_object_ = false;
    SummaryFields fields_;
  };

  bool is_object_ = false;
  EnvelopeMember envelope_member_;
};

// The summary's error for a body that does not read.
std::string fault_description(const vantae::JsonFault& fault) {
  return "Failed to read JSON: " + bounded_description(vantae::json_fault_text(
                                       fault, vantae::JsonFaultWording::kRemoteSummary));
}

// `body` is the whole text or its pieces.
template <class Body>
RemoteSummary summarize_body(const Body& body) {
  ManifestSummaryReader reader;
  tl::expected<vantae::RecordFault, vantae::JsonFault> read;
  // Running out of memory while reading becomes an error summary instead of an exception leaving
  // this function.
  try {
    read = vantae::read_json_into(body, reader);
  } catch (const std::bad_alloc&) {
    return failed("Failed to read JSON: out of memory");
  }
  // Only a JSON fault fails the summary; the RecordFault held by a successful read is not
  // consulted.
  if (read) return reader.summary();
  return failed(fault_description(read.error()));
}

std::optional<InstallState> read_install_state(const fs::path& path) {
  // Any failure, whether a read error, text past kMaxStateFileBytes, invalid UTF-8 or a record
  // that does not parse, gives no state rather than an error.
  auto text = platform::read_regular_file(path, kMaxStateFileBytes);
  if (!text || !vantae::is_valid_utf8(*text)) return std::nullopt;
  auto state = parse_install_state(*text);
  if (!state) return std::nullopt;
  return std::move(*state);
}

std::string json_bool(bool value) { return value ? "true" : "false"; }

std::string json_optional(const std::optional<std::string>& value) {
  return value ? json_quote(*value) : "null";
}

// Whether the UTF-8 path of a setting names something that exists.
bool exists(const std::string& path) { return platform::path_exists(vantae::path_from_utf8(path)); }

}  // namespace

vantae::Result<InstallState> parse_install_state(std::string_view text) {
  // The text is parsed against the two-member record first, then each member is read as a string
  // into channel or version. The first fault stops the parse and is returned.
  auto value = parse_record_text(text, kStateRecord);
  if (!value) return tl::unexpected(value.error());
  InstallState state;
  auto fault =
      vantae::read_json_record(*value, kStateRecord, [&](std::size_t i, const json& member) {
        return vantae::read_json_string(member, i == 0 ? state.channel : state.version);
      });
  if (fault) return vantae::fail(std::move(*fault));
  return state;
}

RemoteSummary check_remote(std::string_view server, std::string_view channel,
                           std::chrono::milliseconds timeout) {
  platform::HttpRequest request;
  request.url = vantae::channel_manifest_url(server, channel);
  // The same timeout bounds both the connection and the whole request.
  request.connect_timeout = timeout;
  request.total_timeout = timeout;
  // Read as it arrives; a failed fetch wins over what was read of it.
  RemoteSummary summary;
  auto answer = platform::http_get_streamed(
      request, vantae::kMaxManifestBytes, {},
      [&](const platform::HttpBodyReader& body) { summary = summarize_manifest_body(body); });
  if (!answer) return failed(answer.error().message());
  return summary;
}

RemoteSummary summarize_manifest_body(std::string_view body) { return summarize_body(body); }

RemoteSummary summarize_manifest_body(const std::function<std::string_view()>& body) {
  return summarize_body(body);
}

bool update_available(const std::optional<InstallState>& state, const RemoteSummary& remote,
                      std::string_view configured_channel) {
  // This needs an installed state, no remote error, both remote texts, and a channel equal to the
  // configured one. Only inequality of versions is tested: with 1.0.0 installed, remote 1.0.1 or
  // 0.9.0 on the same channel both report an update.
  return state.has_value() && !remote.error && remote.version && remote.channel &&
         *remote.channel == configured_channel && *remote.version != state->version;
}

vantae::Result<LauncherStatus> build_status(bool patching) {
  auto config = load_config();
  // Failing settings fail the whole status; a missing state or an unreachable server does not.
  if (!config) return tl::unexpected(config.error());

  const fs::path state_path =
      vantae::state_file_path(vantae::path_from_utf8(config->install_dir), std::nullopt);
  std::optional<InstallState> state = read_install_state(state_path);
  RemoteSummary remote = check_remote(config->server, config->channel);
  const bool update = update_available(state, remote, config->channel);

  auto config_path = config_file_path();
  // Failing to locate the settings file fails the status even after the state and remote checks
  // have run.
  if (!config_path) return tl::unexpected(config_path.error());

  LauncherStatus status;
  status.paths = StatusPaths{path_to_string(*config_path), path_to_string(state_path)};
  // This is aggregate initialisation, so the order must follow ExistsFlags's members: install dir,
  // patcher, game, test center, settings.
  status.exists = ExistsFlags{
      exists(config->install_dir),     exists(config->patcher_path), exists(config->game_exe),
      exists(config->test_center_exe), exists(config->settings_exe),
  };
  status.config = std::move(*config);
  status.state = std::move(state);
  status.remote = std::move(remote);
  status.update_available = update;
  status.patching = patching;
  return status;
}

std::string to_json(const InstallState& state) {
  return "{\"channel\":" + json_quote(state.channel) + ",\"version\":" + json_quote(state.version) +
         "}";
}

std::string to_json(const RemoteSummary& remote) {
  // An absent optional is written as null; fileCount is always a number, zero when no files object
  // was read.
  std::string out = "{\"appId\":" + json_optional(remote.app_id);
  out += ",\"channel\":" + json_optional(remote.channel);
  out += ",\"version\":" + json_optional(remote.version);
  out += ",\"createdUnix\":";
  out += remote.created_unix ? std::to_string(*remote.created_unix) : "null";
  out += ",\"fileCount\":" + std::to_string(remote.file_count);
  out += ",\"error\":" + json_optional(remote.error);
  out += '}';
  return out;
}

std::string to_json(const StatusPaths& paths) {
  return "{\"config\":" + json_quote(paths.config) + ",\"state\":" + json_quote(paths.state) + "}";
}

std::string to_json(const ExistsFlags& exists) {
  return "{\"installDir\":" + json_bool(exists.install_dir) +
         ",\"patcher\":" + json_bool(exists.patcher) + ",\"game\":" + json_bool(exists.game) +
         ",\"testCenter\":" + json_bool(exists.test_center) +
         ",\"settings\":" + json_bool(exists.settings) + "}";
}

std::string to_json(const LauncherStatus& status) {
  // Settings are embedded in compact form; an absent install state is written as null.
  std::string out = "{\"config\":" + config_to_compact_json(status.config);
  out += ",\"state\":";
  out += status.state ? to_json(*status.state) : "null";
  out += ",\"remote\":" + to_json(status.remote);
  out += ",\"updateAvailable\":" + json_bool(status.update_available);
  out += ",\"paths\":" + to_json(status.paths);
  out += ",\"exists\":" + to_json(status.exists);
  out += ",\"patching\":" + json_bool(status.patching);
  out += '}';
  return out;
}

}  // namespace launcher
