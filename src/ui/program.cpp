/*
 * Builds the widget first and the settings window second, then links them to each other. The two
 * SharedText members are lent to both windows, and their earlier declaration keeps them alive
 * longer than either window.
 */
#include "ui/program.h"

#include "settings/config.h"

namespace lumbra::ui {

Program::Program(TForm1::Options options) {
  options.displayName = &displayName_;
  options.receiveFolder = &receiveFolder_;
  // These are read here because options is moved into the widget on the next lines.
  std::string confFile = options.confFile;
  auto reportError = options.reportError;
  form1_ = std::make_unique<TForm1>(std::move(options));
  TForm1* form1 = form1_.get();
  settings::TForm2::WidgetLinks links{[form1](int top, int left) { form1->moveToSaved(top, left); },
                                      [form1](int flag) { form1->setExpandedFlag(flag); }};
  form2_ = std::make_unique<settings::TForm2>(confFile, displayName_, receiveFolder_, links,
                                              reportError);
  form1_->setSettingsWindow(form2_.get());
}

// The widget is unlinked and destroyed first, while the settings window it points to still exists.
Program::~Program() {
  form1_->setSettingsWindow(nullptr);
  form1_.reset();
  form2_.reset();
}

void Program::start() {
  form1_->activateTransferListener();
  form1_->show();
}

TForm1::Options Program::defaultOptions() {
  TForm1::Options options;
  options.confFile = settings::configFilePath();
  return options;
}

}  // namespace lumbra::ui
