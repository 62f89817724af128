// Native dialogs on GTK: the save dialog (file chooser) and a question with
// two answers. Both return at once and call their answer later, on the main
// thread; neither runs a nested main loop.
//
// Threading: main thread only.
#pragma once

#include <functional>
#include <string>

#include "framework/services.h"

namespace bv::fw {

void show_save_dialog(Window* parent, const SaveDialogOptions& options, SaveDialogAnswer answer);

struct Question {
  std::string title;
  std::string text;
  std::string detail;  // may be empty
  std::string yes;
  std::string no;
};
// `answer` gets true for yes; closing the dialog answers no.
void ask_question(Window* parent, const Question& q, std::function<void(bool)> answer);

// A message with one button; nothing waits for it.
void show_message(Window* parent, const std::string& title, const std::string& text);

}  // namespace bv::fw
