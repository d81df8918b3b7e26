/*
 * Builds the page script for a web view whose channel is a WebKit script message handler that
 * answers each post with a promise of reply text. invoke sends {command, args} or {command, bytes}
 * with no id and settles from the reply's ok or err, so the page keeps no table of pending calls.
 * Events travel the other way: the shell evaluates the script from deliver_events_script, which
 * calls the hidden delivery function with a batch of [name, payload] pairs. Each pair reaches
 * every listener registered for that name.
 */
#include "script_api.h"

#include "shell/app_context.h"

namespace shell {

namespace {

// Placeholders: @API@ the global's name, @HANDLER@ the message handler, @DELIVER@ the delivery
// function, @DRAG@ the drag-region attribute, @BUILTIN@ the built-in command prefix.
//
// Each call is one message {command, args} or {command, bytes}; the shell replies with the
// JSON text {"ok": answer} or {"err": value}, so a rejection carries the command's own value
// (a plain string for the launcher's commands) rather than an Error object.
constexpr std::string_view kTemplate = R"JS((function () {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '@API@')) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers['@HANDLER@'];
  if (!channel) return;
  const post = channel.postMessage.bind(channel);

  function invoke(command, args) {
    let message;
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
      const view = args instanceof ArrayBuffer
          ? new Uint8Array(args)
          : new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
      message = {command: String(command), bytes: Array.from(view)};
    } else {
      message = {command: String(command), args: args === undefined ? {} : args};
    }
    let text;
    try {
      text = JSON.stringify(message);
    } catch (error) {
      return Promise.reject(String(error));
    }
    return post(text).then(function (reply) {
      const answer = JSON.parse(reply);
      if (Object.prototype.hasOwnProperty.call(answer, 'ok')) return answer.ok;
      throw answer.err;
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

  function deliver(events) {
    for (const [name, payload] of events) {
      const forEvent = listeners.get(name);
      if (!forEvent) continue;
      for (const [id, handler] of Array.from(forEvent)) {
        try {
          handler({event: name, id: id, payload: payload});
        } catch (error) {
          console.error(error);
        }
      }
    }
  }

  Object.defineProperty(window, '@DELIVER@', {value: deliver});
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

// The search resumes after the inserted text, so a replacement that contains its own placeholder
// is not expanded again.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

// Both properties the script defines take defineProperty's defaults, so the page can neither
// overwrite nor redefine them. A second run of the script stops at its own-property check.
std::string script_api_source() {
  std::string source(kTemplate);
  // The template uses @API@ both in the guard and in the property it defines, so one replacement
  // keeps the two in step.
  replace_all(source, "@API@", kGlobalApiName);
  replace_all(source, "@HANDLER@", kMessageHandlerName);
  replace_all(source, "@DELIVER@", kDeliverFunctionName);
  replace_all(source, "@DRAG@", kDragRegionAttribute);
  replace_all(source, "@BUILTIN@", kBuiltinPrefix);
  return source;
}

// The guard makes the evaluation do nothing when the script never installed the delivery function,
// as on a page without the message handler. events_json is pasted as a script expression and must
// be an array of [name, payload] pairs. For [["done",0]] the result is window.<name> &&
// window.<name>([["done",0]]);, with <name> taken from kDeliverFunctionName.
std::string deliver_events_script(std::string_view events_json) {
  std::string script = "window.";
  script += kDeliverFunctionName;
  script += " && window.";
  script += kDeliverFunctionName;
  script += "(";
  script += events_json;
  script += ");";
  return script;
}

}  // namespace shell
