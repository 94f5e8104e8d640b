// The widget's side of outgoing sends: preparing a worker for a chosen peer, the compose
// window's answer, the progress panel below the widget and the busy look.

#include <QLabel>
#include <QListWidget>
#include <QMovie>

#include "settings/settings_window.h"
#include "ui/message_windows.h"
#include "ui/picture.h"
#include "ui/widget_window.h"

namespace lumbra::ui {
namespace {

constexpr int kBusyOpacity = 255;
constexpr int kIdleOpacity = 155;
constexpr int kRowHeight = 16;  // a panel row's share of the panel's height

}  // namespace

void TForm1::chengeclient(const std::string& address) {
  int32_t id = sessions_->chengeclient(address);
  auto* compose =
      new TForm4(id, [this](const std::string& s, int answerId) { startsend(s, answerId); });
  compose->show();
  // The user picked a peer to type a message to: the text goes where the user looks.
  compose->raise();
  compose->activateWindow();
  emit composeOpened(compose);
}

void TForm1::startsend(const std::string& s, int id) { sessions_->startsend(s, id); }

void TForm1::busyLook() {
  gifani_->show();
  movie_->start();
  setOpacity(kBusyOpacity);
  updateInputMask();
}

void TForm1::idleLook() {
  form_show_proces("hide");
  movie_->stop();
  gifani_->hide();
  setOpacity(kIdleOpacity);
  updateInputMask();
}

void TForm1::form_show_proces(const std::string& show) {
  const int n = static_cast<int>(sessions_->progressCount());
  image5_->show();
  if (show == "show" && expandedFlag_ == 1) {
    listBox1_->setGeometry(0, 65, 177, kRowHeight * n);
    listBox1_->show();
    image6_->move(0, 70 + kRowHeight * n);
    resize(177, 95 + kRowHeight * n);
  } else if (show == "show" && expandedFlag_ == 0) {
    listBox1_->hide();
    listBox1_->clear();
    resize(70, 64);
  } else if (show == "hide") {
    image5_->hide();
    listBox1_->hide();
    listBox1_->clear();
    resize(70, 64);
  }
  updateInputMask();
}

void TForm1::Timer4Timer() {
  timer4_.stop();
  std::optional<std::vector<std::string>> rows = sessions_->refreshRows();
  if (!rows) return;
  std::vector<int> selected;
  for (const QModelIndex& index : listBox1_->selectionModel()->selectedRows()) {
    selected.push_back(index.row());
  }
  form_show_proces("show");
  listBox1_->clear();
  for (const std::string& row : *rows) listBox1_->addItem(QString::fromStdString(row));
  // A remembered row that no longer exists is skipped; the next refresh builds the list anew.
  for (int row : selected) {
    if (QListWidgetItem* item = listBox1_->item(row)) item->setSelected(true);
  }
}

void TForm1::Image5Click() {
  expandedFlag_ = expandedFlag_ == 1 ? 0 : 1;
  form_show_proces("show");
  if (!form2_) return;
  form2_->conf().setMinimized(expandedFlag_);
  form2_->userChangedSetting();
  form2_->saveSettings();
}

void TForm1::Button1Click() {
  for (const QModelIndex& index : listBox1_->selectionModel()->selectedRows()) {
    sessions_->cancelRow(index.row());
  }
}

}  // namespace lumbra::ui
