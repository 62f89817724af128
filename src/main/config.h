// The compiled-in configuration: package information, the window "main", the
// page's security policy (its host names come from the settings) and the
// context that the framework is built from.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "framework/context.h"
#include "main/settings.h"
#include "models/status.h"

namespace bv::config {

inline constexpr const char* kProductName = "Brisvane";
inline constexpr const char* kVersion = "1.0.2";
inline constexpr const char* kIdentifier = "Cardollen123-velmora.co";
inline constexpr const char* kAuthors = "Velmora";

// Where the asset scheme serves local files (attachments shown in the page).
inline constexpr const char* kAssetOrigin = "bv-asset://localhost";

// The environment variable that lets a WebDriver session drive the window.
inline constexpr const char* kAutomationVariable = "BRISVANE_AUTOMATION";

fw::WindowConfig main_window();

// The six directives, in order; script-src with the digests is added when a
// page is served.
fw::CspPolicy page_policy(const Settings& s);

// Origins whose frames the page shows (the sign-in frames, the server).
std::vector<std::string> frame_origins(const Settings& s);

// MAJOR.MINOR.PATCH with an optional pre-release and build part.
bool is_semver(std::string_view v);

// Assembles the context; an invalid constant fails it.
Result<fw::Context> make_context(const Settings& s, const fw::AssetTable& assets);

}  // namespace bv::config
