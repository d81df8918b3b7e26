/*
 * Test helpers for a private X server: Xvfb is started with -displayfd so it picks a free display
 * and writes the number on its standard output, which start() reads as one line. ScreenReader
 * keeps one Xlib connection for fast checks (a window becoming viewable, single pixels), while
 * find_window, click, drag and screenshot run X tools through run_x, one process per call.
 * ScreenReader::open installs an error handler that ignores X errors for the whole process, so
 * windows vanishing during a tree walk do not abort it. children_named and process_alive read
 * /proc/<pid>/stat directly.
 */
#include "x11.h"

#include <signal.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

// Last: Xlib defines macros (Bool, Status, None) that other headers must not see.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace vantae::testing {

// -noreset keeps the server from resetting when its last client disconnects. On a missing or empty
// number the local unique_ptr is dropped, whose destructor still ends the started server.
std::unique_ptr<Xvfb> Xvfb::start() {
  std::unique_ptr<Xvfb> xvfb(new Xvfb());
  xvfb->server_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "1280x800x24",
                               "-nolisten", "tcp", "-noreset"});
  std::optional<std::string> number = xvfb->server_->read_line(std::chrono::seconds(15));
  if (!number || number->empty()) return nullptr;
  xvfb->display_ = ":" + *number;
  return xvfb;
}

// A failed start() leaves no server_, so only a started server is signalled and waited for, at
// most 5 s.
Xvfb::~Xvfb() {
  if (server_) {
    server_->kill(SIGTERM);
    server_->wait(std::chrono::seconds(5));
  }
}

namespace {

// A window of an earlier launcher may go away while it is looked at.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

// Depth-first search from `window`: the first window, in XQueryTree's child order, whose name
// equals `title` exactly is returned. A window that vanished makes XQueryTree fail, which counts
// as no match.
std::optional<Window> window_titled(Display* display, Window window, const std::string& title) {
  char* name = nullptr;
  if (XFetchName(display, window, &name) != 0 && name != nullptr) {
    bool match = title == name;
    XFree(name);
    if (match) return window;
  }
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  std::optional<Window> found;
  if (XQueryTree(display, window, &root, &parent, &children, &count) != 0) {
    for (unsigned i = 0; i < count && !found; ++i) {
      found = window_titled(display, children[i], title);
    }
    if (children != nullptr) XFree(children);
  }
  return found;
}

}  // namespace

std::unique_ptr<ScreenReader> ScreenReader::open(const std::string& display) {
  // The handler is process-wide and is set before connecting, so it covers every later Xlib call
  // of this connection.
  XSetErrorHandler(ignore_x_error);
  Display* connection = XOpenDisplay(display.c_str());
  if (connection == nullptr) return nullptr;
  return std::unique_ptr<ScreenReader>(new ScreenReader(connection));
}

ScreenReader::~ScreenReader() { XCloseDisplay(static_cast<Display*>(display_)); }

// The do-while looks at least once even with a zero timeout.
std::optional<WindowInfo> ScreenReader::wait_viewable(const std::string& title,
                                                      std::chrono::milliseconds timeout) {
  auto* display = static_cast<Display*>(display_);
  Window root = DefaultRootWindow(display);
  auto deadline = std::chrono::steady_clock::now() + timeout;
  do {
    std::optional<Window> window = window_titled(display, root, title);
    XWindowAttributes attributes;
    if (window && XGetWindowAttributes(display, *window, &attributes) != 0 &&
        attributes.map_state == IsViewable) {
      WindowInfo info;
      char id[32];
      // Formatted in hex like xwininfo's "Window id: 0x…", so ids from find_window and from here
      // look alike.
      std::snprintf(id, sizeof id, "0x%lx", *window);
      info.id = id;
      Window child = 0;
      // Translating the window's (0, 0) into root coordinates gives its absolute position on the
      // screen.
      XTranslateCoordinates(display, *window, root, 0, 0, &info.x, &info.y, &child);
      info.width = attributes.width;
      info.height = attributes.height;
      info.viewable = true;
      return info;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  } while (std::chrono::steady_clock::now() < deadline);
  return std::nullopt;
}

std::optional<std::uint32_t> ScreenReader::pixel(int x, int y) {
  auto* display = static_cast<Display*>(display_);
  XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
  if (image == nullptr) return std::nullopt;
  // Masking keeps the low 24 bits of the depth-24 screen, giving 0xRRGGBB.
  auto value = static_cast<std::uint32_t>(XGetPixel(image, 0, 0) & 0xffffff);
  XDestroyImage(image);
  return value;
}

RunResult run_x(const std::string& display, const std::vector<std::string>& argv) {
  // Each X client gets DISPLAY set to the private server and at most 30 s to finish.
  return run_process(argv, {.env = {{"DISPLAY", display}}}, std::chrono::seconds(30));
}

std::optional<WindowInfo> find_window(const std::string& display, const std::string& title,
                                      std::chrono::milliseconds timeout) {
  std::optional<WindowInfo> found;
  eventually(
      [&] {
        RunResult result = run_x(display, {"/usr/bin/xwininfo", "-name", title});
        if (result.status != 0) return false;
        WindowInfo info;
        // Reads a labelled integer such as "Absolute upper-left X:  -4" from xwininfo's output; a
        // label that is absent gives 0.
        auto number = [&](const std::string& label) {
          std::smatch match;
          std::regex pattern(label + R"(:\s+(-?\d+))");
          return std::regex_search(result.out, match, pattern) ? std::stoi(match[1]) : 0;
        };
        std::smatch id;
        if (std::regex_search(result.out, id, std::regex(R"(Window id: (0x[0-9a-f]+))"))) {
          info.id = id[1];
        }
        info.x = number("Absolute upper-left X");
        info.y = number("Absolute upper-left Y");
        info.width = number("Width");
        info.height = number("Height");
        info.viewable = result.out.find("Map State: IsViewable") != std::string::npos;
        // An unmapped window counts as not found, so eventually() keeps polling until it becomes
        // viewable or the timeout passes.
        if (!info.viewable) return false;
        found = info;
        return true;
      },
      timeout);
  return found;
}

void click(const std::string& display, int x, int y) {
  run_x(display, {"/usr/bin/xdotool", "mousemove", std::to_string(x), std::to_string(y)});
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  run_x(display, {"/usr/bin/xdotool", "click", "1"});
}

void drag(const std::string& display, int x0, int y0, int x1, int y1) {
  run_x(display, {"/usr/bin/xdotool", "mousemove", std::to_string(x0), std::to_string(y0)});
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  run_x(display, {"/usr/bin/xdotool", "mousedown", "1"});
  // The page asks the shell to start moving only after its own press handler ran.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  constexpr int kSteps = 5;
  for (int step = 1; step <= kSteps; ++step) {
    // Integer steps towards the end point: from x0 = 100 to x1 = 300 the pointer goes to 140, 180,
    // 220, 260 and lands exactly on 300 at the last step.
    int x = x0 + (x1 - x0) * step / kSteps;
    int y = y0 + (y1 - y0) * step / kSteps;
    run_x(display, {"/usr/bin/xdotool", "mousemove", std::to_string(x), std::to_string(y)});
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
  }
  run_x(display, {"/usr/bin/xdotool", "mouseup", "1"});
  // The pause after the release lets the program handle it before drag() returns.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

bool screenshot(const std::string& display, const std::filesystem::path& file) {
  std::filesystem::create_directories(file.parent_path());
  return run_x(display, {"/usr/bin/import", "-window", "root", file.string()}).status == 0;
}

std::vector<pid_t> children_named(pid_t parent, const std::string& name) {
  std::vector<pid_t> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string pid_text = entry.path().filename().string();
    // Only numeric entries of /proc are processes.
    if (pid_text.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid ...; comm may hold spaces and parentheses.
    auto open = line.find('(');
    auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::string comm = line.substr(open + 1, close - open - 1);
    // close + 2 skips ") ", so the stream reads the state letter and then the parent pid.
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    // The kernel stores at most 15 characters of a process name, so `name` is cut to match;
    // zombies (state 'Z') are left out.
    if (ppid == parent && comm == name.substr(0, 15) && state != 'Z') {
      out.push_back(static_cast<pid_t>(std::stol(pid_text)));
    }
  }
  return out;
}

bool process_alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  auto close = line.rfind(')');
  // The state letter follows ") "; a missing stat file means the process no longer exists.
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

}  // namespace vantae::testing
