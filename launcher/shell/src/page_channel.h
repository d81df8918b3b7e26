#pragma once

// The page's channel to the shell in a web view that talks through web messages (WebView2): the
// app's origin and its navigation rule, the messages each way, the shell's built-in command
// gate, and the script that gives the page the global script API over that channel.
//
// Page to shell, one text message per call: {"id": N, "command": "...", "args": {...}} or
// {"id": N, "command": "...", "bytes": [0..255, ...]}.
// Shell to page, one JSON value per message, in the order they were given:
// {"id": N, "ok": answer}, {"id": N, "err": value} and {"event": "name", "payload": value}.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "shell/app_context.h"
#include "shell/shell.h"

namespace shell {

/// The origin under which the web view serves the embedded assets. WebView2 treats the
/// `.localhost` names as secure origins of their own.
inline constexpr std::string_view kWebViewOrigin = "https://vantae.localhost";

/// Whether `uri` lies on kWebViewOrigin: the origin itself, or it followed by '/', '?' or '#'.
/// The only pages a window may show and the only senders whose calls are answered.
bool is_web_view_app_uri(std::string_view uri);

/// The asset path ("/index.html") that a request for `uri` asks for, or nothing when `uri`
/// does not lie on kWebViewOrigin.
std::optional<std::string> web_view_asset_path(std::string_view uri);

/// The address of the asset `url` (a page path relative to the origin's root) on kWebViewOrigin.
std::string web_view_page_uri(std::string_view url);

/// One call of the page's.
struct PageCall {
  std::uint64_t id = 0;
  std::string command;
  std::variant<Json, RawBytes> arguments;
};

/// What a text message from the page holds.
struct PageMessage {
  /// The call's id, when the message carries one that an answer can name.
  std::optional<std::uint64_t> id;
  /// The call, or nothing when the message is malformed.
  std::optional<PageCall> call;
};

/// Reads one text message from the page. Never throws.
PageMessage parse_page_message(std::string_view text);

/// The message that resolves call `id` with `json_text`, a complete JSON text.
std::string resolve_message(std::uint64_t id, std::string_view json_text);
/// The message that rejects call `id` with `value`.
std::string reject_message(std::uint64_t id, const Json& value);
/// The message that delivers event `event` with `payload_json`, a complete JSON text.
std::string event_message(std::string_view event, std::string_view payload_json);

/// Why built-in command `name` (without kBuiltinPrefix) may not run for window `window`, or
/// nothing when it may. `known` tells whether the shell has such a command.
std::optional<std::string> builtin_refusal(const AppContext& context, std::string_view window,
                                           std::string_view name, bool known);

/// The source of the global script API and the drag-region handling over web messages (see
/// shell/app_context.h for what the page sees).
std::string web_view_script_source();

}  // namespace shell
