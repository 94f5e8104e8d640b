#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "port/task_queue.h"
#include "transfer/sender.h"

namespace lumbra::transfer {

// One row of the progress panel: the last progress text or final word of a worker, and the
// worker's index as decimal text.
struct ProgressEntry {
  std::string status;
  std::string index;
};

// The owner's side of outgoing sessions, without a screen: the workers (`sen`), their ids
// (`genid`), the paths waiting for a peer (`filelist`) and the progress entries
// (`fileprogress`). The widget window binds it to its panel through the hooks.
//
// Thread-safety: everything runs on the UI thread except filesendprogress with a progress text,
// which workers call on their own threads. The progress entries have their own lock; a stream of
// reports wakes the UI thread at most once per pending refresh.
class SessionControl {
 public:
  struct Hooks {
    port::PostFn post;                     // hands work to the UI thread
    std::function<void()> requestRefresh;  // on the UI thread: start the 100 ms refresh timer
    std::function<void()> busyLook;        // on the UI thread: a send with content has started
    std::function<void()> idleLook;        // on the UI thread: no worker left; fold the panel
    TSender::ShowBox showBox;              // a worker's message box (blocks that worker)
    TSender::DisplayName displayName;      // read by each worker when its session begins
    SenderOptions senderOptions;
    std::string port = "4000";
  };

  explicit SessionControl(Hooks hooks);
  // Workers still held are stopped (cancel) and waited for.
  ~SessionControl();
  SessionControl(const SessionControl&) = delete;
  SessionControl& operator=(const SessionControl&) = delete;

  std::vector<std::string>& filelist() { return filelist_; }
  int32_t genid() const { return genid_; }

  // A peer was chosen: prepares a worker for that address with the waiting paths (which are
  // then forgotten) and returns its id, for the compose window.
  int32_t chengeclient(const std::string& remotehost);
  // The compose window's answer for worker id: kComposeClosed discards it, any other text is
  // the message and starts it. An id of no worker does nothing.
  void startsend(const std::string& s, int32_t id);
  // A worker's report: a progress text (any thread) or a final word (UI thread).
  void filesendprogress(const std::string& s, int index);
  // Resets the session state once no worker remains.
  void desrsender();

  // The refresh: the rows to show, one per progress entry, long texts shortened; nullopt when
  // there is no entry. Marks the pending refresh as done.
  std::optional<std::vector<std::string>> refreshRows();
  size_t progressCount() const;
  std::vector<ProgressEntry> progressEntries() const;
  // The cancel button: stops the worker of progress row `row`, if it still runs.
  void cancelRow(int row);

  // The worker in slot index of `sen`, or nullptr.
  TSender* worker(int index) const;
  size_t senSize() const { return sen_.size(); }
  bool anyWorker() const;

 private:
  void release(int index);

  Hooks hooks_;
  std::vector<std::unique_ptr<TSender>> sen_;
  std::vector<std::unique_ptr<TSender>> finished_;  // released from a later UI task
  int32_t genid_ = 0;
  std::vector<std::string> filelist_;

  mutable std::mutex progressLock_;
  std::vector<ProgressEntry> fileprogress_;  // guarded by progressLock_
  std::atomic<bool> refreshPending_{false};
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // posted tasks check it
};

// A status text as a panel row: texts of 30 characters or more keep their first 11 characters,
// then "...", then their last 17 characters.
std::string shortenStatus(std::string_view text);

}  // namespace lumbra::transfer
