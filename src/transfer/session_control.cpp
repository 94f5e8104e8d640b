#include "transfer/session_control.h"

#include <algorithm>
#include <charconv>

namespace lumbra::transfer {
namespace {

bool isUtf8Continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Byte offsets of the characters (code points) of a UTF-8 text.
std::vector<size_t> characterStarts(std::string_view text) {
  std::vector<size_t> starts;
  for (size_t i = 0; i < text.size(); ++i) {
    if (!isUtf8Continuation(text[i])) starts.push_back(i);
  }
  return starts;
}

}  // namespace

SessionControl::SessionControl(Hooks hooks) : hooks_(std::move(hooks)) {}

SessionControl::~SessionControl() {
  for (auto& worker : sen_) {
    if (worker) worker->cancel = true;
  }
  sen_.clear();
  finished_.clear();
}

int32_t SessionControl::chengeclient(const std::string& remotehost) {
  auto worker = std::make_unique<TSender>(hooks_.post, hooks_.displayName, hooks_.showBox,
                                          hooks_.senderOptions);
  worker->index = static_cast<int32_t>(sen_.size());
  worker->id = genid_++;
  worker->send2form = [this](const std::string& s, int index) { filesendprogress(s, index); };
  worker->port = hooks_.port;
  worker->remotehost = remotehost;
  worker->filelist = filelist_;
  filelist_.clear();
  int32_t id = worker->id;
  sen_.push_back(std::move(worker));
  return id;
}

void SessionControl::startsend(const std::string& s, int32_t id) {
  auto found = std::find_if(sen_.begin(), sen_.end(),
                            [id](const auto& worker) { return worker && worker->id == id; });
  if (found == sen_.end()) return;
  TSender& worker = **found;
  if (s == kComposeClosed) {
    worker.discard();  // its "messaga" arrives like any final word
    return;
  }
  bool hasPaths = !worker.filelist.empty();
  worker.s = s;
  worker.Start();
  if ((!s.empty() || hasPaths) && hooks_.busyLook) hooks_.busyLook();
}

void SessionControl::filesendprogress(const std::string& s, int index) {
  if (s != kMessaga) {
    char digits[16];
    auto end = std::to_chars(digits, digits + sizeof digits, index).ptr;
    std::string_view indexText(digits, end - digits);
    std::lock_guard lock(progressLock_);
    bool matched = false;
    for (ProgressEntry& entry : fileprogress_) {
      if (entry.index != indexText) continue;
      if (entry.status != s) entry.status = s;  // a worker hands the same text until it changes
      matched = true;
    }
    if (!matched) fileprogress_.push_back({s, std::string(indexText)});
  }
  if (isFinalWord(s)) {
    release(index);
    desrsender();
  } else if (!refreshPending_.load(std::memory_order_relaxed) && !refreshPending_.exchange(true) &&
             hooks_.post) {
    // A plain read first: while a refresh is pending (nearly always, during a file) a report
    // costs no atomic write. refreshRows clears the flag before it takes the lock, so a report
    // whose entry it did not see reads the cleared flag after taking the lock itself.
    hooks_.post([this, alive = std::weak_ptr<int>(alive_)] {
      if (!alive.expired() && hooks_.requestRefresh) hooks_.requestRefresh();
    });
  }
}

void SessionControl::release(int index) {
  if (index < 0 || static_cast<size_t>(index) >= sen_.size() || !sen_[index]) return;
  // The final word comes from inside the worker's own callback: it cannot be destroyed here.
  finished_.push_back(std::move(sen_[index]));
  if (hooks_.post) {
    hooks_.post([this, alive = std::weak_ptr<int>(alive_)] {
      if (!alive.expired()) finished_.clear();
    });
  }
}

void SessionControl::desrsender() {
  if (anyWorker()) return;
  sen_.clear();
  {
    std::lock_guard lock(progressLock_);
    fileprogress_.clear();
  }
  if (hooks_.idleLook) hooks_.idleLook();
}

std::optional<std::vector<std::string>> SessionControl::refreshRows() {
  // Cleared before reading, so a report that comes after the reading asks for another refresh.
  refreshPending_ = false;
  std::lock_guard lock(progressLock_);
  if (fileprogress_.empty()) return std::nullopt;
  std::vector<std::string> rows;
  rows.reserve(fileprogress_.size());
  for (const ProgressEntry& entry : fileprogress_) rows.push_back(shortenStatus(entry.status));
  return rows;
}

size_t SessionControl::progressCount() const {
  std::lock_guard lock(progressLock_);
  return fileprogress_.size();
}

std::vector<ProgressEntry> SessionControl::progressEntries() const {
  std::lock_guard lock(progressLock_);
  return fileprogress_;
}

void SessionControl::cancelRow(int row) {
  int index = -1;
  {
    std::lock_guard lock(progressLock_);
    if (row < 0 || static_cast<size_t>(row) >= fileprogress_.size()) return;
    const std::string& text = fileprogress_[row].index;
    std::from_chars(text.data(), text.data() + text.size(), index);
  }
  if (TSender* target = worker(index)) target->cancel = true;
}

TSender* SessionControl::worker(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= sen_.size()) return nullptr;
  return sen_[index].get();
}

bool SessionControl::anyWorker() const {
  return std::any_of(sen_.begin(), sen_.end(),
                     [](const auto& worker) { return worker != nullptr; });
}

std::string shortenStatus(std::string_view text) {
  std::vector<size_t> starts = characterStarts(text);
  if (starts.size() < 30) return std::string(text);
  size_t headEnd = starts[11];
  size_t tailStart = starts[starts.size() - 17];
  return std::string(text.substr(0, headEnd)) + "..." + std::string(text.substr(tailStart));
}

}  // namespace lumbra::transfer
