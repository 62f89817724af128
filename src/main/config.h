// The compiled-in configuration: package information, the window "main", the
// page's security policy (its host names come from the settings) and the
// context that the framework is built from.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "framework/context.h"
#include "framework/services.h"
#include "main/settings.h"
#include "main/updater.h"
#include "base/status.h"

namespace bv::config {

inline constexpr const char* kProductName = "Brisvane";
inline constexpr const char* kVersion = "1.0.2";
inline constexpr const char* kIdentifier = "Cardollen123-velmora.co";
inline constexpr const char* kAuthors = "Velmora";

// Where the asset scheme serves local files (attachments shown in the page).
inline constexpr const char* kAssetScheme = "bv-asset";
inline constexpr const char* kAssetOrigin = "bv-asset://localhost";

// The targets that links may open with the system's handler.
inline constexpr const char* kLinkPattern = R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";

// The database folder's name inside the user's data folder.
inline constexpr const char* kDbFolderName = "velmora-app";

// Test switches, read only when automation is on: a file where opened links
// are recorded instead of opened, and files whose first line answers the
// save dialog and the print dialog (an absolute path; anything else
// cancels) and the update question ("yes" or "no") instead of showing them.
inline constexpr const char* kTestLinksVariable = "BRISVANE_TEST_LINKS";
inline constexpr const char* kTestSaveDialogVariable = "BRISVANE_TEST_SAVE_DIALOG";
inline constexpr const char* kTestUpdateDialogVariable = "BRISVANE_TEST_UPDATE_DIALOG";
inline constexpr const char* kTestPrintDialogVariable = "BRISVANE_TEST_PRINT_DIALOG";

// The environment variable that lets a WebDriver session drive the window.
inline constexpr const char* kAutomationVariable = "BRISVANE_AUTOMATION";

fw::WindowConfig main_window();

// The seven directives, in order; a served page's script digests are added
// to script-src, which otherwise admits only the page's own files and the
// WeChat sign-in widget's script.
fw::CspPolicy page_policy(const Settings& s);

// Origins whose frames the page shows (the sign-in frames, the server).
std::vector<std::string> frame_origins(const Settings& s);

// MAJOR.MINOR.PATCH with an optional pre-release and build part.
bool is_semver(std::string_view v);

// Assembles the context; an invalid constant fails it.
Result<fw::Context> make_context(const Settings& s, const fw::AssetTable& assets);

// The page's framework interfaces: the user's folders, the assets folder of
// the database folder, the link check, and the test switches when
// automation is on. An invalid link expression fails it.
Result<fw::ServicesConfig> services(bool automation);

// The update question's test switch (automation only); empty: ask the user.
updater::AskUser test_update_answer(bool automation);

}  // namespace bv::config
