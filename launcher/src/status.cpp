#include "status.h"

#include <array>
#include <filesystem>
#include <utility>

#include "json_record.h"
#include "platform/files.h"
#include "platform/http.h"
#include "vantae/channel.h"
#include "vantae/install_state.h"
#include "vantae/utf8.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::array<vantae::JsonMember, 2> kStateFields{{{"channel"}, {"version"}}};
constexpr vantae::JsonRecordSpec kStateRecord{"struct InstallState", kStateFields,
                                              /*sequence_form=*/true};

RemoteSummary failed(std::string message) {
  RemoteSummary summary;
  summary.error = std::move(message);
  return summary;
}

std::optional<std::string> string_member(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::uint64_t> unsigned_member(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  // "-0" is read as a signed zero; it is still the integer 0.
  if (it->is_number_integer() && it->get<std::int64_t>() == 0) return 0;
  return std::nullopt;
}

std::optional<InstallState> read_install_state(const fs::path& path) {
  auto text = read_whole_file(path);
  if (!text || !vantae::is_valid_utf8(*text)) return std::nullopt;
  auto state = parse_install_state(*text);
  if (!state) return std::nullopt;
  return std::move(*state);
}

std::string json_bool(bool value) { return value ? "true" : "false"; }

std::string json_optional(const std::optional<std::string>& value) {
  return value ? json_quote(*value) : "null";
}

}  // namespace

vantae::Result<InstallState> parse_install_state(std::string_view text) {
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
  request.connect_timeout = timeout;
  request.total_timeout = timeout;
  auto answer = platform::http_get_body(request, vantae::kMaxManifestBytes);
  if (!answer) return failed(answer.error().message());
  return summarize_manifest_body(answer->body);
}

RemoteSummary summarize_manifest_body(std::string_view body) {
  auto value = vantae::read_json(body);
  if (value) return summarize_manifest(*value);
  const vantae::JsonFault& fault = value.error();
  switch (fault.kind) {
    case vantae::JsonFaultKind::kByteOrderMark:
      return failed("Failed to read JSON: expected value at line 1 column 1");
    case vantae::JsonFaultKind::kTooDeep:
      // In the words the patcher uses for the same body.
      return failed("Failed to read JSON: recursion limit exceeded at line " +
                    std::to_string(fault.line) + " column " + std::to_string(fault.column));
    case vantae::JsonFaultKind::kNumberOutOfRange:
      return failed("Failed to read JSON: " + fault.detail);
    case vantae::JsonFaultKind::kSyntax:
    case vantae::JsonFaultKind::kTrailingCharacters:
    case vantae::JsonFaultKind::kDuplicateKey:  // no record: repeated keys keep the last value
      break;
  }
  return failed("Failed to read JSON: " + library_fault_text(fault));
}

RemoteSummary summarize_manifest(const json& body) {
  const json* manifest = &body;
  if (body.is_object()) {
    if (auto it = body.find("manifest"); it != body.end()) manifest = &*it;
  }
  RemoteSummary summary;
  if (!manifest->is_object()) return summary;
  summary.app_id = string_member(*manifest, "app_id");
  summary.channel = string_member(*manifest, "channel");
  summary.version = string_member(*manifest, "version");
  summary.created_unix = unsigned_member(*manifest, "created_unix");
  if (auto files = manifest->find("files"); files != manifest->end() && files->is_object()) {
    summary.file_count = files->size();
  }
  return summary;
}

bool update_available(const std::optional<InstallState>& state, const RemoteSummary& remote,
                      std::string_view configured_channel) {
  return state.has_value() && !remote.error && remote.version && remote.channel &&
         *remote.channel == configured_channel && *remote.version != state->version;
}

vantae::Result<LauncherStatus> build_status(bool patching) {
  auto config = load_config();
  if (!config) return tl::unexpected(config.error());

  const fs::path state_path = vantae::state_file_path(config->install_dir, std::nullopt);
  std::optional<InstallState> state = read_install_state(state_path);
  RemoteSummary remote = check_remote(config->server, config->channel);
  const bool update = update_available(state, remote, config->channel);

  auto config_path = config_file_path();
  if (!config_path) return tl::unexpected(config_path.error());

  LauncherStatus status;
  status.paths = StatusPaths{path_to_string(*config_path), path_to_string(state_path)};
  status.exists = ExistsFlags{
      platform::path_exists(config->install_dir),
      platform::path_exists(config->patcher_path),
      platform::path_exists(config->game_exe),
      platform::path_exists(config->test_center_exe),
      platform::path_exists(config->settings_exe),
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
