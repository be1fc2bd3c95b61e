// The window's remembered placement, and the second launch's call to the
// running window. Platform-neutral: the GTK side only measures monitors and
// moves the window.
#include <httplib.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>

#include "common/ids.h"
#include "common/os_failure.h"
#include "common/json.h"
#include "host/window.h"

namespace qn {

namespace fs = std::filesystem;

namespace {

// Set by the native window's run while its main loop runs and cleared before it tears down; atomic
// because server threads read it through windowShell().
std::atomic<WindowShell*> gShell{nullptr};

constexpr const char* kPlacementFile = "window.json";

// Area shared by two rectangles, or 0 when they are apart or only touch; e.g. {0,0,100,100} and
// {50,50,100,100} give 50 × 50 = 2500.
long long overlap(const WindowRect& a, const WindowRect& b) {
  const long long w = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
  const long long h = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
  return w > 0 && h > 0 ? w * h : 0;
}

// Size within [minimum, area], the minimum winning on a smaller monitor.
int fitLength(int want, int minimum, int area) {
  return std::max(minimum, std::min(want, area));
}

// Keeps a span of `length` inside the area, e.g. start 1800, length 400 on a 0..1920 area gives
// 1520; a span as long as the area or longer is pinned to its start.
int fitStart(int start, int length, int areaStart, int areaLength) {
  if (length >= areaLength) return areaStart;
  return std::clamp(start, areaStart, areaStart + areaLength - length);
}

}  // namespace

WindowShell* windowShell() { return gShell.load(); }
void setWindowShell(WindowShell* shell) { gShell.store(shell); }

WindowPlacement placeWindow(const std::optional<WindowPlacement>& saved,
                            const std::vector<WindowRect>& workAreas) {
  WindowPlacement out;
  out.maximized = saved && saved->maximized;
  // A saved size of zero or less falls back to the default size.
  const int wantW = saved && saved->rect.width > 0 ? saved->rect.width : kWindowWidth;
  const int wantH = saved && saved->rect.height > 0 ? saved->rect.height : kWindowHeight;
  // With no monitors known, the size is only raised to the minimum and hasPosition stays false, so
  // the window is centred by GTK.
  if (workAreas.empty()) {
    out.rect = {0, 0, std::max(wantW, kWindowMinWidth), std::max(wantH, kWindowMinHeight)};
    return out;
  }
  // The monitor holding most of the saved window; a window left on a
  // monitor that is gone comes back centred on the first one.
  const WindowRect* area = nullptr;
  // Only a strictly positive overlap selects a monitor; on a tie the earlier one, the primary
  // first, is kept.
  if (saved && saved->hasPosition) {
    long long best = 0;
    for (const auto& a : workAreas) {
      const long long o = overlap(saved->rect, a);
      if (o > best) {
        best = o;
        area = &a;
      }
    }
  }
  const bool keepPosition = area != nullptr;
  if (area == nullptr) area = &workAreas.front();
  out.rect.width = fitLength(wantW, kWindowMinWidth, area->width);
  out.rect.height = fitLength(wantH, kWindowMinHeight, area->height);
  // Centring example: a 1920-wide area at x 0 and a 1200-wide window give x = 360.
  const int x = keepPosition ? saved->rect.x : area->x + (area->width - out.rect.width) / 2;
  const int y = keepPosition ? saved->rect.y : area->y + (area->height - out.rect.height) / 2;
  out.rect.x = fitStart(x, out.rect.width, area->x, area->width);
  out.rect.y = fitStart(y, out.rect.height, area->y, area->height);
  out.hasPosition = true;
  return out;
}

// Any missing, unreadable or malformed field yields nullopt, and placeWindow then uses the
// defaults.
std::optional<WindowPlacement> loadWindowPlacement(const fs::path& configDir) {
  std::ifstream in(configDir / kPlacementFile);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  const Json j = parseJsonOrDiscard(ss.str());
  if (!j.is_object()) return std::nullopt;
  auto num = [&](const char* k) -> std::optional<int> {
    const auto it = j.find(k);
    if (it == j.end() || !it->is_number_integer()) return std::nullopt;
    const long long v = it->get<long long>();
    // The range check keeps the cast to int from overflowing.
    if (v < -100000 || v > 100000) return std::nullopt;
    return static_cast<int>(v);
  };
  const auto w = num("width"), h = num("height");
  if (!w || !h || *w <= 0 || *h <= 0) return std::nullopt;
  WindowPlacement p;
  p.rect.width = *w;
  p.rect.height = *h;
  const auto x = num("x"), y = num("y");
  // A position is kept only when both x and y are valid.
  if (x && y) {
    p.rect.x = *x;
    p.rect.y = *y;
    p.hasPosition = true;
  }
  const auto m = j.find("maximized");
  p.maximized = m != j.end() && m->is_boolean() && m->get<bool>();
  return p;
}

Status saveWindowPlacement(const fs::path& configDir, const WindowPlacement& p) {
  std::error_code ec;
  fs::create_directories(configDir, ec);
  if (ec) return osFailure(ec.value());
  Json j{{"width", p.rect.width}, {"height", p.rect.height}, {"maximized", p.maximized}};
  if (p.hasPosition) {
    j["x"] = p.rect.x;
    j["y"] = p.rect.y;
  }
  // Written to a temporary file and then renamed, so window.json is replaced only by a completely
  // written file.
  const fs::path tmp = configDir / (std::string(kPlacementFile) + ".tmp");
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << dumpJson(j) << "\n";
    // The stream is checked after writing and closed at the end of this block, before the rename.
    if (!out) return err("无法保存窗口位置");
  }
  fs::rename(tmp, configDir / kPlacementFile, ec);
  if (ec) return osFailure(ec.value());
  return okStatus();
}

// A second launch asks the running window to come forward; true only on HTTP 200, false when
// nothing answers within the 2 s connect or 5 s read timeout.
bool focusRunningWindow(int port, const std::string& token) {
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(2);
  client.set_read_timeout(5);
  httplib::Headers headers{{"X-Quillnest-Token", token}};
  auto res = client.Post("/api/invoke/window_focus", headers, "{}", "application/json");
  return res && res->status == 200;
}

}  // namespace qn
