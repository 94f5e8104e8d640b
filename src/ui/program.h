#pragma once

#include <memory>

#include "settings/settings_window.h"
#include "settings/shared_text.h"
#include "ui/widget_window.h"

namespace lumbra::ui {

// The program's start-up and the two windows that live as long as it: the widget, then the
// hidden settings window, which loads the settings and hands them out; only then does the
// transfer listener start, so that no file is stored before the receive folder is known.
class Program {
 public:
  // Creates both windows. Throws port::BindError when the presence port is taken (another copy
  // runs on this computer): the program must end.
  explicit Program(TForm1::Options options);
  ~Program();

  // Starts the transfer listener and shows the widget.
  void start();

  TForm1& form1() { return *form1_; }
  settings::TForm2& form2() { return *form2_; }
  settings::SharedText& displayName() { return displayName_; }
  settings::SharedText& receiveFolder() { return receiveFolder_; }

  // The options the real program runs with: conf.ini beside the executable (or in the user's
  // configuration folder), the real ports.
  static TForm1::Options defaultOptions();

 private:
  settings::SharedText displayName_;
  settings::SharedText receiveFolder_;
  std::unique_ptr<TForm1> form1_;
  std::unique_ptr<settings::TForm2> form2_;
};

}  // namespace lumbra::ui
