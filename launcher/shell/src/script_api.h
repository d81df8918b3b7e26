#pragma once

// The script that the shell installs at document start in every page of its windows.

#include <string>
#include <string_view>

namespace shell {

/// The name of the script message handler through which the page's calls reach the shell.
inline constexpr std::string_view kMessageHandlerName = "shellIpc";
/// The hidden global through which the shell hands events to the page's listeners.
inline constexpr std::string_view kDeliverFunctionName = "__VANTAE_SHELL_DELIVER__";

/// The source of the global script API and the drag-region handling (see shell/app_context.h
/// for what the page sees).
std::string script_api_source();

/// A script that hands `events_json` (a JSON array of [event name, payload] pairs) to the
/// page's listeners, in order.
std::string deliver_events_script(std::string_view events_json);

}  // namespace shell
