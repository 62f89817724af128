// What the program hands the framework when it builds the application: the
// package information, the one window, the page and its security policy.
// Everything here is fixed before the window exists.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "framework/assets.h"
#include "framework/csp.h"

namespace bv::fw {

// The scheme and host under which the embedded page is served.
inline constexpr const char* kAppScheme = "brisvane";
inline constexpr const char* kAppHost = "app";
inline constexpr const char* kAppOrigin = "brisvane://app";

struct PackageInfo {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string authors;
};

// An opaque colour, 0-255 per channel.
struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
};

struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";  // relative to the page root
  std::string title;
  int width = 800;
  int height = 600;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool focus = true;
  bool visible = true;
  bool centre = false;
  bool fullscreen = false;
  bool maximized = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  // The framework's own handling of dropped files; off, drops reach the page
  // as ordinary drag-and-drop events.
  bool file_drop = false;
  // What the web view paints before the page's first frame; unset, or
  // answering none, the web view's own default (white). Asked once the
  // toolkit, the web view and the window are made, just before the window
  // shows: it may wait on work another thread began before the build.
  std::function<std::optional<Rgb>()> background;
};

struct Icon {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;  // width * height * 4 bytes, rows top first
};

struct Context {
  PackageInfo package;
  WindowConfig window;
  const AssetTable* assets = nullptr;
  std::map<std::string, GeneratedFile, std::less<>> generated;  // served beside the embedded files
  CspPolicy csp;                                                 // without the pages' script digests
  // Where the page's convertFileSrc points (the asset scheme's origin).
  std::string asset_origin;
  // Origins whose sub-frame loads are left to the policy's frame-src.
  std::vector<std::string> frame_origins;
  Icon icon;
  // Lets a WebDriver session control the window (tests only).
  bool automation = false;
  // The web view's own storage (local storage, caches).
  std::string web_data_dir;
  std::string web_cache_dir;
};

}  // namespace bv::fw
