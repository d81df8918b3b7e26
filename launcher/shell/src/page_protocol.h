#pragma once

// The page's protocol with the shell, the same for every web view: the app's origins and the
// rule that a page lies on one, the messages each way, and the one script that gives the page
// the global script API over whatever channel the web view offers.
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

#include "shell/descriptor.h"
#include "shell/shell.h"

namespace shell {

/// The origin under which WebView2 serves the embedded assets. It treats the `.localhost` names
/// as secure origins of their own.
inline constexpr std::string_view kWebViewOrigin = "https://vantae.localhost";

/// Whether `uri` lies on `origin`: the origin itself, or it followed by '/', '?' or '#'.
bool lies_on_origin(std::string_view origin, std::string_view uri);

/// Whether `uri` lies on kWebViewOrigin, the only pages a WebView2 window may show.
inline bool is_web_view_app_uri(std::string_view uri) {
  return lies_on_origin(kWebViewOrigin, uri);
}

/// The asset path ("/index.html") that a request for `uri` asks for, or nothing when `uri`
/// does not lie on kWebViewOrigin.
std::optional<std::string> web_view_asset_path(std::string_view uri);

/// The address of the asset `url` (a page path relative to the origin's root) on `origin`.
std::string page_uri(std::string_view origin, std::string_view url);
inline std::string web_view_page_uri(std::string_view url) { return page_uri(kWebViewOrigin, url); }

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

/// How one web view carries the protocol's messages, as script text.
struct ScriptTransport {
  /// An expression: a function that sends one text message to the shell, or null when the page
  /// has no channel to it (then the page gets no script API).
  std::string_view post;
  /// Statements that hand every message of the shell's, as a parsed value, to the function
  /// `receive`.
  std::string_view receive;
};

/// The source of the global script API and the drag-region handling over `transport` (see
/// shell/descriptor.h for what the page sees).
std::string script_api_source(const ScriptTransport& transport);

}  // namespace shell
