// make-channel: publishes a folder of files as a patch-server channel, for tests and the demo.
//
//   make-channel --root SERVER_DIR --tree FILES_DIR [--channel live] [--app-id vantae]
//                [--version 1.0.0] [--key KEY.pem] [--unsigned]
//
// Writes SERVER_DIR/blobs/<sha256> and SERVER_DIR/channels/<channel>.json. The manifest is
// signed with KEY.pem (created when missing, or a fresh key when no --key is given) and the
// public key is printed on standard output; --unsigned writes an unsigned envelope.

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "channel_maker.h"

namespace {

int usage(const char* message) {
  std::fprintf(stderr,
               "make-channel: %s\nusage: make-channel --root DIR --tree DIR [--channel NAME] "
               "[--app-id ID] [--version V] [--key FILE.pem] [--unsigned]\n",
               message);
  return 2;
}

int failed(const vantae::Error& error) {
  std::fprintf(stderr, "make-channel: %s\n", error.message().c_str());
  for (const auto& cause : error.causes()) std::fprintf(stderr, "  caused by: %s\n", cause.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> options = {
      {"--channel", "live"}, {"--app-id", "vantae"}, {"--version", "1.0.0"}};
  bool unsigned_channel = false;
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (name == "--unsigned") {
      unsigned_channel = true;
    } else if (name == "--root" || name == "--tree" || name == "--channel" || name == "--app-id" ||
               name == "--version" || name == "--key") {
      if (i + 1 >= argc) return usage(("missing value for " + name).c_str());
      options[name] = argv[++i];
    } else {
      return usage(("unknown option " + name).c_str());
    }
  }
  if (!options.count("--root") || !options.count("--tree"))
    return usage("--root and --tree are required");

  const std::filesystem::path root = options["--root"];
  auto manifest = vantae::testing::make_manifest(options["--app-id"], options["--channel"],
                                                 options["--version"],
                                                 static_cast<std::uint64_t>(std::time(nullptr)));
  if (auto r = vantae::testing::add_tree(root, manifest, options["--tree"]); !r)
    return failed(r.error());

  std::optional<vantae::testing::SigningKey> key;
  if (!unsigned_channel) {
    const auto key_file = options.find("--key");
    if (key_file != options.end() && std::filesystem::exists(key_file->second)) {
      auto loaded = vantae::testing::SigningKey::load(key_file->second);
      if (!loaded) return failed(loaded.error());
      key = std::move(*loaded);
    } else {
      auto fresh = vantae::testing::SigningKey::generate();
      if (!fresh) return failed(fresh.error());
      key = std::move(*fresh);
      if (key_file != options.end()) {
        if (auto r = key->save(key_file->second); !r) return failed(r.error());
      }
    }
  }
  if (auto r = vantae::testing::write_channel(root, options["--channel"], manifest,
                                              key ? &*key : nullptr);
      !r) {
    return failed(r.error());
  }
  if (key) std::printf("%s\n", key->public_key_base64().c_str());
  return 0;
}
