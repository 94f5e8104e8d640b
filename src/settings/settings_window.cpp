/*
 * Builds the frameless settings window and ties it to a Tconfig. The constructor lays out the
 * widgets, connects their signals, then runs FormCreate. FormCreate loads the file and pushes each
 * value into the widgets, the shared texts and the widget window's links. Each handler copies its
 * widget's value into the Tconfig and calls saveSettings, which writes the file unless
 * keepFileAsItIs_ is set after a failed load. creating_ marks the load phase, so handlers fired by
 * FormCreate's own updates do not clear that flag.
 */
#include "settings/settings_window.h"

#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QWindow>

#include "port/error.h"
#include "ui/error_box.h"
#include "ui/picture.h"
#include "ui/window_style.h"

namespace lumbra::settings {

TForm2::TForm2(std::string fileName, SharedText& personname, SharedText& dir, WidgetLinks links,
               ErrorReporter reportError, QWidget* parent)
    : QWidget(parent, Qt::FramelessWindowHint | Qt::Tool),
      personname_(personname),
      dirShared_(dir),
      links_(std::move(links)),
      reportError_(reportError ? std::move(reportError)
                               : [](const QString& text) { ui::showError(text); }),
      chooseFolder_(chooseFolderWithDialog) {
  setWindowTitle(QStringLiteral("Setings"));
  setAttribute(Qt::WA_TranslucentBackground);
  setFixedSize(343, 257);
  move(502, 374);
  setFont(ui::tahoma11());

  // Outside the visible area: reachable with the keyboard only. Created first, so it comes
  // first in the keyboard order.
  button1_ = new QPushButton(QStringLiteral("Выбрать каталог"), this);
  button1_->setGeometry(288, 279, 121, 25);
  image1_ =
      new ui::Picture(QStringLiteral(":/lumbra/settings-background.png"), {0, 0, 340, 250}, this);
  image3_ = new ui::Picture(QStringLiteral(":/lumbra/settings-close.png"), {305, 3, 24, 23}, this);
  image2_ =
      new ui::Picture(QStringLiteral(":/lumbra/settings-folder.png"), {274, 32, 25, 24}, this);
  label2_ = new QLabel(this);
  label2_->move(19, 60);
  label2_->setFixedHeight(13);
  QPalette labelColours = label2_->palette();
  labelColours.setColor(QPalette::WindowText, palette().color(QPalette::Base));
  label2_->setPalette(labelColours);
  checkBox1_ = new QCheckBox(this);
  checkBox1_->setGeometry(19, 93, 153, 17);
  checkBox1_->setChecked(true);
  edit1_ = new QLineEdit(QStringLiteral("Edit1"), this);
  edit1_->setGeometry(112, 135, 209, 21);
  edit1_->setFrame(false);
  edit1_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; color: black; }"));
  button1_->setFocus();

  // The window has no title bar, so pressing the background picture hands the drag to the window
  // system.
  connect(image1_, &ui::Picture::pressed, this, [this] {
    if (windowHandle()) windowHandle()->startSystemMove();
  });
  connect(image3_, &ui::Picture::clicked, this, &TForm2::Image3Click);
  connect(image2_, &ui::Picture::clicked, this, &TForm2::Button1Click);
  connect(button1_, &QPushButton::clicked, this, &TForm2::Button1Click);
  connect(checkBox1_, &QCheckBox::toggled, this, &TForm2::CheckBox1Click);
  connect(edit1_, &QLineEdit::textChanged, this, &TForm2::Edit1Change);

  // Signals are connected before FormCreate, so setting the loaded name and ontop can fire
  // Edit1Change and CheckBox1Click, which fill personname_ and save. creating_ is cleared only
  // afterwards.
  FormCreate(fileName);
  creating_ = false;
}

TForm2::~TForm2() = default;

void TForm2::FormCreate(const std::string& fileName) {
  try {
    conf_.emplace(fileName);
  } catch (const port::Error& error) {
    // Carry on with the defaults, and leave the file for the user to mend or replace: it is
    // written again only once the user changes a setting.
    reportError_(QString::fromUtf8(error.what()));
    conf_.emplace(Tconfig::withDefaults(fileName));
    keepFileAsItIs_ = true;
  }
  // Either link may be empty, so each is checked before it is called.
  if (links_.setExpandedFlag) links_.setExpandedFlag(conf_->minimized());
  checkBox1_->setChecked(conf_->ontop());
  setDir(conf_->path());
  if (links_.moveWidget) links_.moveWidget(conf_->formtop(), conf_->formleft());
  edit1_->setText(QString::fromStdString(conf_->Name()));
  personname_.set(conf_->Name());
}

bool TForm2::ontopChecked() const { return checkBox1_->isChecked(); }

void TForm2::saveSettings() {
  if (keepFileAsItIs_) return;
  try {
    conf_->save_setings();
  } catch (const port::Error& error) {
    reportError_(QString::fromUtf8(error.what()));
  }
}

void TForm2::Edit1Change() {
  std::string text = edit1_->text().toStdString();
  personname_.set(text);
  conf_->setName(text);
  // During creation this runs from setText; creating_ keeps that from counting as a user change.
  if (!creating_) keepFileAsItIs_ = false;
  saveSettings();
}

void TForm2::CheckBox1Click() {
  conf_->setOntop(checkBox1_->isChecked());
  if (!creating_) keepFileAsItIs_ = false;
  saveSettings();
}

void TForm2::Button1Click() {
  // A stored folder that no longer exists is cleared, so the chooser starts at the desktop.
  if (!QFileInfo(QString::fromStdString(dir_)).isDir()) dir_.clear();
  if (std::optional<QString> chosen = chooseFolder_(this, QString::fromStdString(dir_))) {
    dir_ = QDir::cleanPath(*chosen).toStdString();
  }
  // A cancel keeps dir_; an empty result falls back to the default folder, so the path setting is
  // never left empty.
  if (dir_.empty()) dir_ = defaultReceiveFolder();
  conf_->setPath(dir_);
  // Choosing a folder always clears keepFileAsItIs_, so it saves even after a failed load.
  keepFileAsItIs_ = false;
  saveSettings();
  setDir(dir_);
}

void TForm2::Image3Click() { hide(); }

void TForm2::setDir(std::string folder) {
  dir_ = std::move(folder);
  dirShared_.set(dir_);
  label2_->setText(QString::fromStdString(dir_));
  label2_->adjustSize();
  // adjustSize lets the label's width follow the text; the height is pinned again so it does not
  // grow.
  label2_->setFixedHeight(13);
}

std::optional<QString> chooseFolderWithDialog(QWidget* owner, const QString& start) {
  QFileDialog dialog(owner, QStringLiteral("Выберите папку"));
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly, true);
  if (start.isEmpty()) {
    dialog.setDirectory(QStandardPaths::writableLocation(QStandardPaths::DesktopLocation));
  } else {
    QFileInfo folder(start);
    // The parent folder opens with the start folder selected: "/home/u/Lumbra" opens "/home/u"
    // with "Lumbra" selected.
    dialog.setDirectory(folder.absolutePath());
    dialog.selectFile(folder.fileName());
  }
  // A cancel, or accepting with nothing selected, gives nullopt.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().first();
}

}  // namespace lumbra::settings
