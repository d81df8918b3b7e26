/*
 * Implements the page protocol declared in page_protocol.h: origin checks, turning the page's text
 * messages into PageCall values, building the shell's answer and event messages, and filling one
 * script template with a web view's transport. The script installs a frozen global API once per
 * top-level window. invoke numbers each call from 1 and parks its promise in a map under that id.
 * receive settles that promise when a message with the same id arrives, and hands messages
 * carrying an event name to the listeners. parse_page_message accepts exactly such ids, and
 * resolve_message and reject_message echo them back.
 */
#include "page_protocol.h"

#include "assets.h"

namespace shell {

namespace {

// Compact output (indent -1) with non-ASCII escaped. Invalid UTF-8 is replaced instead of
// throwing, so building a rejection or event message cannot fail.
std::string dump(const Json& value) {
  return value.dump(-1, ' ', true, Json::error_handler_t::replace);
}

// Placeholders: @API@ the global's name, @DRAG@ the drag-region attribute, @BUILTIN@ the
// built-in command prefix, @POST@ and @RECEIVE@ the web view's transport (ScriptTransport).
constexpr std::string_view kTemplate = R"JS((function () {
  'use strict';
  if (window !== window.top) return;
  if (Object.prototype.hasOwnProperty.call(window, '@API@')) return;
  const post = @POST@;
  if (!post) return;

  const pending = new Map();
  let nextCallId = 1;

  function invoke(command, args) {
    const id = nextCallId++;
    let message;
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
      const view = args instanceof ArrayBuffer
          ? new Uint8Array(args)
          : new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
      message = {id: id, command: String(command), bytes: Array.from(view)};
    } else {
      message = {id: id, command: String(command), args: args === undefined ? {} : args};
    }
    let text;
    try {
      text = JSON.stringify(message);
    } catch (error) {
      return Promise.reject(String(error));
    }
    return new Promise(function (resolve, reject) {
      pending.set(id, {resolve: resolve, reject: reject});
      post(text);
    });
  }

  const listeners = new Map();
  let nextListenerId = 1;

  function removeListener(event, id) {
    const forEvent = listeners.get(event);
    if (forEvent) forEvent.delete(id);
  }

  function listen(event, handler) {
    const name = String(event);
    const id = nextListenerId++;
    if (!listeners.has(name)) listeners.set(name, new Map());
    // Registered at once, so that no event emitted while the grant is checked is missed.
    listeners.get(name).set(id, handler);
    return invoke('@BUILTIN@event.listen', {event: name, id: id}).then(
        function () {
          return function unlisten() {
            removeListener(name, id);
            return invoke('@BUILTIN@event.unlisten', {event: name, id: id});
          };
        },
        function (error) {
          removeListener(name, id);
          throw error;
        });
  }

  function emit(event, payload) {
    return invoke('@BUILTIN@event.emit',
                  {event: String(event), payload: payload === undefined ? null : payload});
  }

  function deliver(name, payload) {
    const forEvent = listeners.get(name);
    if (!forEvent) return;
    for (const [id, handler] of Array.from(forEvent)) {
      try {
        handler({event: name, id: id, payload: payload});
      } catch (error) {
        console.error(error);
      }
    }
  }

  function receive(data) {
    if (data === null || typeof data !== 'object') return;
    if (typeof data.id === 'number') {
      const call = pending.get(data.id);
      if (!call) return;
      pending.delete(data.id);
      if (Object.prototype.hasOwnProperty.call(data, 'ok')) {
        call.resolve(data.ok);
      } else {
        call.reject(data.err);
      }
    } else if (typeof data.event === 'string') {
      deliver(data.event, data.payload);
    }
  }
  @RECEIVE@

  Object.defineProperty(window, '@API@', {
    value: Object.freeze({invoke: invoke, listen: listen, emit: emit}),
    enumerable: true,
  });

  // A primary press directly on a marked element, not on a child and not on a control.
  document.addEventListener('mousedown', function (event) {
    if (event.button !== 0) return;
    const target = event.target;
    if (!(target instanceof Element) || !target.hasAttribute('@DRAG@')) return;
    if (target.closest('button, input, select, textarea, a[href]')) return;
    event.preventDefault();
    const command = event.detail === 2 ? 'window.toggle_maximize' : 'window.start_dragging';
    if (event.detail <= 2) {
      invoke('@BUILTIN@' + command).catch(function (error) { console.error(error); });
    }
  });
})();
)JS";

// The search resumes after the inserted text, so a replacement that contains `from` is not
// replaced again: replacing "@X@" in "@X@" by "a@X@" yields "a@X@" once.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

// A prefix match plus a boundary check on the next character. A host with extra letters or a
// ":8443" port fails because the rest starts with a letter or ':'. The comparison is exact, so
// another scheme or a userinfo part fails too.
bool lies_on_origin(std::string_view origin, std::string_view uri) {
  if (!uri.starts_with(origin)) return false;
  std::string_view rest = uri.substr(origin.size());
  return rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#';
}

std::optional<std::string> web_view_asset_path(std::string_view uri) {
  if (!is_web_view_app_uri(uri)) return std::nullopt;
  // Everything after the origin (path, query and fragment) goes to asset_path_for_request. The
  // tests show "" and "/" both becoming "/index.html".
  return asset_path_for_request(uri.substr(kWebViewOrigin.size()));
}

std::string page_uri(std::string_view origin, std::string_view url) {
  return std::string(origin) + asset_path_for_request(url);
}

PageMessage parse_page_message(std::string_view text) {
  PageMessage result;
  Json message = Json::parse(text, nullptr, false);
  if (!message.is_object()) return result;

  // Ids are whole numbers the page counts up from 1; a double that happens to be whole is not
  // taken, so the answer names exactly the number the page sent.
  auto id = message.find("id");
  // With this JSON library a non-negative integer literal parses as unsigned, while -1 is a signed
  // integer and 1.0 a float, so both are refused.
  if (id == message.end() || !id->is_number_unsigned()) return result;
  // Set before the remaining checks, so a message refused below can still be answered under this
  // id.
  result.id = id->get<std::uint64_t>();

  auto command = message.find("command");
  if (command == message.end() || !command->is_string()) return result;

  // Arguments default to an empty object when the message has neither "bytes" nor "args".
  PageCall call{*result.id, command->get<std::string>(), Json::object()};
  // When both keys are present, "bytes" wins and "args" is ignored.
  if (auto bytes = message.find("bytes"); bytes != message.end()) {
    if (!bytes->is_array()) return result;
    RawBytes raw;
    raw.reserve(bytes->size());
    for (const Json& byte : *bytes) {
      // One bad element, such as 256, -1 or 2.0, refuses the whole call rather than skipping that
      // element.
      if (!byte.is_number_unsigned() || byte.get<std::uint64_t>() > 255) return result;
      raw.push_back(static_cast<std::uint8_t>(byte.get<std::uint64_t>()));
    }
    call.arguments = std::move(raw);
  } else if (auto args = message.find("args"); args != message.end()) {
    // Any JSON value is taken here, not only an object.
    call.arguments = std::move(*args);
  }
  result.call = std::move(call);
  return result;
}

std::string resolve_message(std::uint64_t id, std::string_view json_text) {
  // json_text is pasted unchecked, so text that is not one complete JSON value yields a message
  // the page cannot parse.
  return "{\"id\":" + std::to_string(id) + ",\"ok\":" + std::string(json_text) + "}";
}

std::string reject_message(std::uint64_t id, const Json& value) {
  return "{\"id\":" + std::to_string(id) + ",\"err\":" + dump(value) + "}";
}

std::string event_message(std::string_view event, std::string_view payload_json) {
  // The name goes through the JSON serializer, so quotes and backslashes in it are escaped. The
  // payload is pasted as given.
  return "{\"event\":" + dump(Json(std::string(event))) +
         ",\"payload\":" + std::string(payload_json) + "}";
}

std::string script_api_source(const ScriptTransport& transport) {
  std::string source(kTemplate);
  // The transport first: the names filled in below may stand in it too.
  replace_all(source, "@POST@", transport.post);
  replace_all(source, "@RECEIVE@", transport.receive);
  replace_all(source, "@API@", kGlobalApiName);
  replace_all(source, "@DRAG@", kDragRegionAttribute);
  replace_all(source, "@BUILTIN@", kBuiltinPrefix);
  return source;
}

}  // namespace shell
