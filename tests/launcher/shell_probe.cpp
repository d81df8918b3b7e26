// A test program around the real shell: the launcher's descriptor (its permission set and
// embedded page files) with a probe page added and opened instead of the launcher's page, and a
// command handler that records what the probe page reports.
//
//   vantae-shell-probe <probe-dir> <out-dir>
//
// The probe page's files are read from <probe-dir> and compressed here, so they are served by
// the same asset scheme as the page. Each "report" call writes <out-dir>/<name>.json; "finish"
// closes the window, which ends the program with 0. "finish" and "release" run on the event
// loop, every other command on the shell's command thread; "hold" keeps that thread until
// "release" (at most 10 s).

#include <brotli/encode.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "embedded_assets.h"
#include "launcher_descriptor.h"
#include "shell/descriptor.h"
#include "shell/fatal.h"
#include "shell/shell.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> compress(const std::string& text) {
  std::size_t size = BrotliEncoderMaxCompressedSize(text.size());
  std::vector<std::uint8_t> out(size);
  BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                        text.size(), reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                        out.data());
  out.resize(size);
  return out;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Hold {
  std::mutex mutex;
  std::condition_variable changed;
  bool released = false;
};

Hold& hold() {
  static Hold instance;
  return instance;
}

bool handle(const fs::path& out_dir, shell::Invocation& call) {
  if (call.command == "report") {
    auto name = call.argument("name");
    auto value = call.argument("value");
    if (!name || !value || !(*name)->is_string()) {
      call.responder.reject(shell::Json("report needs name and value"));
      return true;
    }
    std::ofstream(out_dir / ((*name)->get<std::string>() + ".json")) << (*value)->dump(2);
    call.responder.resolve("null");
    return true;
  }
  if (call.command == "echo") {
    call.responder.resolve(std::get<shell::Json>(call.arguments).dump());
    return true;
  }
  if (call.command == "fail") {
    call.responder.reject(shell::Json("the probe's failure"));
    return true;
  }
  if (call.command == "raw") {
    const auto* bytes = std::get_if<shell::RawBytes>(&call.arguments);
    shell::Json answer = bytes != nullptr ? shell::Json(*bytes) : shell::Json("not raw");
    call.responder.resolve(answer.dump());
    return true;
  }
  if (call.command == "emit_from_thread") {
    int count = call.argument("count").value()->get<int>();
    std::thread([app = call.app, count] {
      for (int i = 0; i < count; ++i) (void)app->emit("tick", shell::Json{{"n", i}});
    }).detach();
    call.responder.resolve("null");
    return true;
  }
  if (call.command == "hold") {
    std::unique_lock lock(hold().mutex);
    bool released =
        hold().changed.wait_for(lock, std::chrono::seconds(10), [] { return hold().released; });
    call.responder.resolve(released ? "true" : "false");
    return true;
  }
  if (call.command == "release") {
    {
      std::lock_guard lock(hold().mutex);
      hold().released = true;
    }
    hold().changed.notify_all();
    call.responder.resolve("null");
    return true;
  }
  if (call.command == "emit_and_answer") {
    const shell::Json& n = *call.argument("n").value();
    (void)call.app->emit("step", n);
    call.responder.resolve(n.dump());
    return true;
  }
  if (call.command == "finish") {
    auto closed = call.window.request_close();
    if (closed) {
      call.responder.resolve("null");
    } else {
      call.responder.reject(shell::Json(closed.error().message()));
    }
    return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  shell::set_thread_label("main");
  if (argc != 3) {
    std::fprintf(stderr, "usage: vantae-shell-probe <probe-dir> <out-dir>\n");
    return 2;
  }
  fs::path probe_dir = argv[1];
  fs::path out_dir = argv[2];

  static std::vector<std::vector<std::uint8_t>> storage;
  static std::vector<shell::EmbeddedAsset> files;
  const shell::EmbeddedAssets& real = launcher::embedded_assets();
  files.assign(real.files.begin(), real.files.end());
  static const std::vector<std::string> kProbeFiles = {"/probe.html", "/probe.js"};
  storage.reserve(kProbeFiles.size());
  for (const std::string& path : kProbeFiles) {
    storage.push_back(compress(read_text(probe_dir / path.substr(1))));
    files.push_back({path, storage.back()});
  }

  shell::AppContext context = launcher::build_app_context(shell::EmbeddedAssets{files, real.icon});
  context.windows.at(0).url = "probe.html";

  shell::Builder builder;
  builder.invoke_handler([out_dir](shell::Invocation& call) { return handle(out_dir, call); },
                         [](std::string_view command) {
                           return command == "finish" || command == "release"
                                      ? shell::CommandThread::kEventLoop
                                      : shell::CommandThread::kCommandThread;
                         });
  auto run = builder.run(context);
  shell::report_fatal("the shell failed: " + run.error().message());
  return 101;
}
