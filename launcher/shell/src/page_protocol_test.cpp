/*
 * Tests the page protocol through its public functions. It checks which URIs count as the app's
 * origin and how requests map to asset paths. It checks how page messages are read or refused, and
 * which id survives a refusal. It checks the exact text of answer and event messages, the built-in
 * command gate against capabilities resolved by resolve_permissions, and that the script keeps no
 * placeholder.
 */
#include "page_protocol.h"

#include "builtins.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace shell {
namespace {

TEST(WebViewOrigin, OnlyTheAppsOwnOriginCounts) {
  struct Case {
    const char* uri;
    bool app;
  };
  // Near misses of the origin must all be refused: a longer host, a suffix on the host, a port,
  // another scheme, the origin inside another URL's path, a userinfo part, a custom scheme and
  // empty input.
  for (const Case& c : {
           Case{"https://vantae.localhost", true},
           Case{"https://vantae.localhost/", true},
           Case{"https://vantae.localhost/index.html", true},
           Case{"https://vantae.localhost?x=1", true},
           Case{"https://vantae.localhost#top", true},
           Case{"https://vantae.localhost.example.com/", false},
           Case{"https://vantae.localhostx/", false},
           Case{"https://vantae.localhost:8443/", false},
           Case{"http://vantae.localhost/", false},
           Case{"https://evil.example/https://vantae.localhost/", false},
           Case{"https://user@vantae.localhost/", false},
           Case{"vantae://localhost/index.html", false},
           Case{"about:blank", false},
           Case{"", false},
       }) {
    EXPECT_EQ(is_web_view_app_uri(c.uri), c.app) << c.uri;
  }
}

TEST(WebViewOrigin, MapsRequestsToAssetPaths) {
  // A bare origin and its root both serve the entry page.
  EXPECT_EQ(web_view_asset_path("https://vantae.localhost"), "/index.html");
  EXPECT_EQ(web_view_asset_path("https://vantae.localhost/"), "/index.html");
  EXPECT_EQ(web_view_asset_path("https://vantae.localhost/assets/background.png?v=1"),
            "/assets/background.png");
  // The fragment is dropped and percent escapes are decoded, %20 becoming a space.
  EXPECT_EQ(web_view_asset_path("https://vantae.localhost/a%20b.js#x"), "/a b.js");
  EXPECT_EQ(web_view_asset_path("https://other.localhost/index.html"), std::nullopt);
  // A relative page path gets its leading slash before the origin is prefixed.
  EXPECT_EQ(web_view_page_uri("index.html"), "https://vantae.localhost/index.html");
}

TEST(PageMessage, ReadsCalls) {
  PageMessage named = parse_page_message(R"({"id":7,"command":"get_status","args":{"a":[1]}})");
  ASSERT_TRUE(named.call);
  EXPECT_EQ(named.id, 7u);
  EXPECT_EQ(named.call->command, "get_status");
  EXPECT_EQ(std::get<Json>(named.call->arguments), Json::parse(R"({"a":[1]})"));

  PageMessage bare = parse_page_message(R"({"id":1,"command":"play"})");
  ASSERT_TRUE(bare.call);
  // A call without "args" gets an empty object, not null.
  EXPECT_EQ(std::get<Json>(bare.call->arguments), Json::object());

  PageMessage bytes = parse_page_message(R"({"id":2,"command":"upload","bytes":[0,255,16]})");
  ASSERT_TRUE(bytes.call);
  EXPECT_EQ(std::get<RawBytes>(bytes.call->arguments), (RawBytes{0, 255, 16}));

  // An empty byte array still makes a byte call, not a JSON one.
  PageMessage empty = parse_page_message(R"({"id":3,"command":"upload","bytes":[]})");
  ASSERT_TRUE(empty.call);
  EXPECT_TRUE(std::get<RawBytes>(empty.call->arguments).empty());
}

TEST(PageMessage, RefusesMalformedMessagesAndKeepsAnIdToAnswer) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> id;  // what the refusal can be sent to
  };
  for (const Case& c : {
           // The first group has no usable id (not an object, no id, negative, fractional, a whole
           // float, a string), so nothing can be answered. The second group has id 4 but a missing
           // or non-string command or bad bytes, and must be refused under that id.
           Case{"", std::nullopt},
           Case{"not json", std::nullopt},
           Case{R"(["get_status"])", std::nullopt},
           Case{R"("text")", std::nullopt},
           Case{R"({"command":"get_status"})", std::nullopt},
           Case{R"({"id":-1,"command":"get_status"})", std::nullopt},
           Case{R"({"id":1.5,"command":"get_status"})", std::nullopt},
           Case{R"({"id":1.0,"command":"get_status"})", std::nullopt},
           Case{R"({"id":"1","command":"get_status"})", std::nullopt},
           Case{R"({"id":4})", 4},
           Case{R"({"id":4,"command":12})", 4},
           Case{R"({"id":4,"command":"x","bytes":"AAEC"})", 4},
           Case{R"({"id":4,"command":"x","bytes":[1,256]})", 4},
           Case{R"({"id":4,"command":"x","bytes":[1,-1]})", 4},
           Case{R"({"id":4,"command":"x","bytes":[1,2.0]})", 4},
           Case{R"({"id":4,"command":"x","bytes":[[1]]})", 4},
       }) {
    PageMessage message = parse_page_message(c.text);
    EXPECT_FALSE(message.call) << c.text;
    EXPECT_EQ(message.id, c.id) << c.text;
  }
}

TEST(PageMessage, AnswersAreOneJsonValueEach) {
  // The answer text is pasted in verbatim, so the expected output reproduces it byte for byte.
  EXPECT_EQ(resolve_message(3, R"({"a":1})"), R"({"id":3,"ok":{"a":1}})");
  EXPECT_EQ(reject_message(3, Json("Patch already running")),
            R"({"id":3,"err":"Patch already running"})");
  // Event names and payloads are carried exactly; a name cannot break out of its string.
  EXPECT_EQ(event_message("patch-event", R"({"type":"done","code":0})"),
            R"({"event":"patch-event","payload":{"type":"done","code":0}})");
  // A name holding a quote and a backslash must survive a JSON parse rather than end its string
  // early.
  std::string odd = event_message("a\"b\\", "null");
  Json parsed = Json::parse(odd);
  EXPECT_EQ(parsed["event"], "a\"b\\");
  EXPECT_TRUE(parsed["payload"].is_null());
}

TEST(BuiltinGate, GrantsOnlyWhatTheWindowsCapabilityNames) {
  AppContext context;
  // One capability for window "main": the default set plus start_dragging, which the default set
  // lacks.
  context.capabilities.push_back(Capability{
      .identifier = "main-capability",
      .windows = {"main"},
      .permissions = {"default", "window.start_dragging"},
  });
  context.permissions = resolve_permissions(context.capabilities);

  struct Case {
    const char* window;
    const char* name;
    bool known;
    const char* refusal;  // null: allowed
  };
  for (const Case& c : {
           // The explicit grant and the default set's members pass. minimize, close and set_size
           // are known but not granted. A window with no capability is refused everything. An
           // unknown name gets "not found" instead of a grant refusal.
           Case{"main", "window.start_dragging", true, nullptr},
           Case{"main", "window.toggle_maximize", true, nullptr},
           Case{"main", "window.is_maximized", true, nullptr},
           Case{"main", "event.emit", true, nullptr},
           Case{"main", "window.minimize", true,
                "shell:window.minimize not allowed: the capability of window main does not "
                "grant it"},
           Case{"main", "window.close", true,
                "shell:window.close not allowed: the capability of window main does not grant "
                "it"},
           Case{"main", "window.set_size", true,
                "shell:window.set_size not allowed: the capability of window main does not "
                "grant it"},
           Case{"other", "window.start_dragging", true,
                "shell:window.start_dragging not allowed: the capability of window other does "
                "not grant it"},
           Case{"main", "window.explode", false, "Command shell:window.explode not found"},
       }) {
    // The name is passed without the "shell:" prefix, and the refusal text adds it back.
    std::optional<std::string> refusal = builtin_refusal(context, c.window, c.name, c.known);
    if (c.refusal == nullptr) {
      EXPECT_EQ(refusal, std::nullopt) << c.window << " " << c.name;
    } else {
      EXPECT_EQ(refusal, c.refusal) << c.window << " " << c.name;
    }
  }
}

TEST(ScriptApi, FillsEveryPlaceholder) {
  // The transport text holds no '@', so any '@' left in the output would be an unfilled
  // placeholder.
  std::string source = script_api_source({.post = "window.post", .receive = "hook(receive);"});
  EXPECT_EQ(source.find('@'), std::string::npos);
  EXPECT_NE(source.find("'__VANTAE_SHELL__'"), std::string::npos);
  EXPECT_NE(source.find("'data-vantae-drag-region'"), std::string::npos);
  EXPECT_NE(source.find("'shell:event.listen'"), std::string::npos);
  EXPECT_NE(source.find("const post = window.post;"), std::string::npos);
  EXPECT_NE(source.find("hook(receive);"), std::string::npos);
}

}  // namespace
}  // namespace shell
