// The framework interfaces the page may reach besides the program's commands
// and events, registered on the builder as interface groups:
//
//   path   dataDir, cacheDir          -> the user's folders (text)
//   file   writeBinaryFile {path, contents: Base64, baseDir?: "cache"}
//                                     -> the path written; only inside the
//                                        cache folder, or the path the last
//                                        save dialog returned (once)
//   os     type                       -> "Linux"
//   window isFullscreen               -> boolean
//          startDragging, toggleMaximize (the drag strips of the page script)
//          print                      -> true when printing started, false
//                                        when the print dialog was cancelled
//   dialog save {title?, defaultPath?, filters?: [{name, extensions}]}
//                                     -> the chosen path, or null
//   shell  open {path}                -> null; only targets the link
//                                        expression allows
//          openFile {path}            -> null once the desktop's program for
//                                        the file's type was started; only a
//                                        written-out attachment (see
//                                        open_file.h), rejected with the
//                                        handler's error when it fails
//   app    getName, getVersion        -> text
//
// and the asset scheme, which serves files of one folder to the page, and
// the handler of new-window requests ("_blank" links), which goes through
// the same link check as shell open. Refusals are logged without the
// request's contents and reject with "<group> <command> refused: <why>".
//
// Threading: registered before build(); the handlers run on the main thread,
// file writes on a worker.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/app.h"
#include "framework/links.h"
#include "framework/open_file.h"
#include "framework/printing.h"

namespace bv::fw {

struct SaveDialogOptions {
  std::string title;
  std::string default_path;                                               // a file name, or an absolute path
  std::vector<std::pair<std::string, std::vector<std::string>>> filters;  // name, extensions
};
using SaveDialogAnswer = std::function<void(std::optional<std::string> path)>;
// Shows the dialog and calls the answer once (nullopt: cancelled).
using SaveDialog = std::function<void(Window* parent, const SaveDialogOptions&, SaveDialogAnswer)>;

struct ServicesConfig {
  std::string data_dir;      // answered by path dataDir
  std::string cache_dir;     // answered by path cacheDir; the base of file writes
  std::string asset_scheme;  // the asset scheme's name ("bv-asset")
  std::string assets_dir;    // the one folder it serves
  std::string os_type = "Linux";
  LinkPolicy links;
  LinkOpener open_link;    // empty: the desktop's default handler
  FileOpener open_file;    // empty: the desktop's default handler
  SaveDialog save_dialog;  // empty: the GTK file chooser
  PrintAnswer print_answer;  // empty: the GTK print dialog
};

// The desktop's default handler for a target (GIO); main thread.
LinkOpener desktop_link_opener();

// The desktop's default program for a file's type (GIO); main thread.
FileOpener desktop_file_opener();

// Registers every group above, the asset scheme and the new-window handler.
void add_shell_services(Builder& builder, ServicesConfig config);

}  // namespace bv::fw
