#pragma once

#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "settings/config.h"
#include "settings/shared_text.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace lumbra::ui {
class Picture;
}

namespace lumbra::settings {

// The settings window: display name, receive folder and always-on-top flag, each change saved
// at once (there is no OK or Cancel). Its creation creates the settings object and hands the
// saved settings to the rest of the program. Lives, mostly hidden, until the program ends.
class TForm2 : public QWidget {
  Q_OBJECT

 public:
  // What the window hands to the widget window when it is created.
  struct WidgetLinks {
    std::function<void(int top, int left)> moveWidget;
    std::function<void(int flag)> setExpandedFlag;  // the tag of the panel's toggle picture
  };
  // Asks the user for a folder, starting at the given one (empty: the desktop); nullopt when
  // the user cancels. Replaceable so tests need no real dialog.
  using FolderChooser = std::function<std::optional<QString>(QWidget* owner, const QString& start)>;
  using ErrorReporter = std::function<void(const QString& text)>;

  // Runs FormCreate: creates the settings object from fileName and hands the settings out.
  // personname and dir are the copies other threads read; this window alone writes them.
  TForm2(std::string fileName, SharedText& personname, SharedText& dir, WidgetLinks links,
         ErrorReporter reportError = {}, QWidget* parent = nullptr);
  ~TForm2() override;

  Tconfig& conf() { return *conf_; }
  // Whether the always-on-top box is ticked; the widget reads the box, not the setting.
  bool ontopChecked() const;
  // False after a failed load, until the user changes a setting: the unreadable file is left as
  // it was, also at exit.
  bool mayWriteFile() const { return !keepFileAsItIs_; }
  // Saves conf, showing a failure in the error box. Does nothing while mayWriteFile() is false.
  void saveSettings();
  // A change made by the user elsewhere (the panel's toggle) that is saved through this window.
  void userChangedSetting() { keepFileAsItIs_ = false; }

  void setFolderChooser(FolderChooser chooser) { chooseFolder_ = std::move(chooser); }

  // The handlers, public so the widget window and tests can drive them.
  void Edit1Change();
  void CheckBox1Click();
  void Button1Click();
  void Image3Click();

  QLineEdit* Edit1() const { return edit1_; }
  QCheckBox* CheckBox1() const { return checkBox1_; }
  QLabel* Label2() const { return label2_; }
  QPushButton* Button1() const { return button1_; }
  const std::string& dir() const { return dir_; }

 private:
  void FormCreate(const std::string& fileName);
  void setDir(std::string folder);

  SharedText& personname_;
  SharedText& dirShared_;
  WidgetLinks links_;
  ErrorReporter reportError_;
  FolderChooser chooseFolder_;
  std::optional<Tconfig> conf_;
  std::string dir_;
  bool creating_ = true;
  bool keepFileAsItIs_ = false;

  ui::Picture* image1_;
  ui::Picture* image2_;
  ui::Picture* image3_;
  QLabel* label2_;
  QCheckBox* checkBox1_;
  QLineEdit* edit1_;
  QPushButton* button1_;
};

// The folder chooser the program uses: the system's dialog titled "Выберите папку", folders
// only, with a button for a new folder.
std::optional<QString> chooseFolderWithDialog(QWidget* owner, const QString& start);

}  // namespace lumbra::settings
