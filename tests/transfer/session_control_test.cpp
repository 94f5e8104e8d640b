/*
 * These tests drive SessionControl with the test's own thread acting as the UI thread. Hooks count
 * posts, refresh requests and busy and idle looks, and they send boxes through BoxGate so a worker
 * thread can be held. A typical test pushes paths into filelist, calls chengeclient for an id,
 * then calls startsend with text or kComposeClosed. It pumps the queue until the idle look appears
 * and then checks what RecordingReceiver captured. The last test checks the free function
 * shortenStatus on its own.
 */
#include "transfer/session_control.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "port/task_queue.h"
#include "support/recording_receiver.h"
#include "support/session_bytes.h"

namespace lumbra::transfer {
namespace {

namespace fs = std::filesystem;
using testing::RecordingReceiver;

class TempFolder {
 public:
  TempFolder() {
    // mkdtemp rewrites the trailing XXXXXX in place and creates the directory, so it needs a
    // writable buffer; pattern.data() gives it one.
    std::string pattern = (fs::temp_directory_path() / "lumbra-sessions-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  // Removes the folder and every file made in it once the fixture is destroyed.
  ~TempFolder() { fs::remove_all(path_); }
  // The temporary ofstream closes at the end of the statement, so all `size` bytes of 'c' are on
  // disk before the path is returned.
  std::string file(const std::string& name, size_t size) const {
    std::string full = (path_ / name).string();
    std::ofstream(full, std::ios::binary) << std::string(size, 'c');
    return full;
  }
  // Only builds the path and creates nothing, so it can name a file that does not exist.
  std::string path(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

// A box that blocks its worker until the test opens the gate: keeps a worker running for as long
// as a test needs it.
class BoxGate {
 public:
  // The wait uses a predicate, so it skips spurious wakeups and returns at once if open() ran
  // first. Until then the calling worker stays blocked here after its text is recorded.
  void show(const std::string& text) {
    std::unique_lock lock(mutex_);
    shown_.push_back(text);
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
  }
  // Returns false if fewer than `count` texts have been shown after 10 seconds.
  bool waitShown(size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10),
                             [&] { return shown_.size() >= count; });
  }
  // Setting the flag under the lock means no waiter can miss it. notify_all releases every held
  // show call.
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> shown_;
  bool open_ = false;
};

// The owner's UI thread is the test's own thread, running a TaskQueue.
class SessionControlTest : public ::testing::Test {
 protected:
  SessionControlTest() {
    SessionControl::Hooks hooks;
    // posts_ is atomic because the stream test reports progress from its own std::thread, so this
    // hook can run off the test thread.
    hooks.post = [this](port::Task task) {
      ++posts_;
      queue_.post(std::move(task));
    };
    hooks.requestRefresh = [this] {
      ++refreshRequests_;
      if (onRefresh_) onRefresh_();
    };
    hooks.busyLook = [this] { ++busyLooks_; };
    hooks.idleLook = [this] { ++idleLooks_; };
    hooks.showBox = [this](const std::string& text) { gate_.show(text); };
    hooks.displayName = [] { return std::string("desk"); };
    hooks.senderOptions = {10, 5};
    // Points every worker at the recording receiver's port.
    hooks.port = receiver_.portText();
    control_ = std::make_unique<SessionControl>(std::move(hooks));
  }
  // Opening the gate first keeps any worker from still being held in show while control_ is reset.
  ~SessionControlTest() override {
    gate_.open();
    control_.reset();
  }

  bool runUntil(const std::function<bool()>& pred) { return queue_.runUntil(pred, 10000); }
  // Idle looks accumulate over a test, so a second send in the same test waits for 2.
  bool idleAfter(int looks) {
    return runUntil([&] { return idleLooks_ >= looks; });
  }

  RecordingReceiver receiver_;
  port::TaskQueue queue_;
  BoxGate gate_;
  TempFolder folder_;
  std::unique_ptr<SessionControl> control_;
  std::atomic<int> posts_{0};
  int refreshRequests_ = 0;
  int busyLooks_ = 0;
  int idleLooks_ = 0;
  std::function<void()> onRefresh_;
};

TEST_F(SessionControlTest, OneWorkerWithThreeFilesShowsOneRowFollowingTheCurrentFile) {
  for (const char* name : {"one.txt", "two.txt", "three.txt"}) {
    control_->filelist().push_back(folder_.file(name, 3000));
  }
  std::vector<std::vector<std::string>> seen;
  // Keeps a snapshot of the rows at each requested refresh. Because one worker owns all three
  // files, every snapshot must hold a single row.
  onRefresh_ = [&] {
    if (auto rows = control_->refreshRows()) seen.push_back(*rows);
  };
  int32_t id = control_->chengeclient("127.0.0.1");
  EXPECT_TRUE(control_->filelist().empty()) << "handed to the worker";
  control_->startsend("", id);
  EXPECT_EQ(busyLooks_, 1) << "paths without text still look busy";
  ASSERT_TRUE(idleAfter(1));
  std::set<std::string> texts;
  for (const auto& rows : seen) {
    ASSERT_EQ(rows.size(), 1u);
    texts.insert(rows[0]);
  }
  // How far the first file has got when a refresh lands depends on timing, so any of these three
  // texts is accepted.
  EXPECT_TRUE(texts.count("one.txt 0%") || texts.count("one.txt 34%") ||
              texts.count("one.txt 68%"));
  EXPECT_TRUE(
      std::any_of(texts.begin(), texts.end(), [](auto& t) { return t.starts_with("three.txt "); }));
  EXPECT_EQ(control_->progressCount(), 0u) << "emptied with the last worker";
  EXPECT_EQ(control_->senSize(), 0u);
  ASSERT_TRUE(receiver_.waitForEnded(1, 5000));
}

// Ids come from a counter that never goes back. Indices are slots that are reused once their
// worker is gone.
TEST_F(SessionControlTest, ComposeAnswersReachTheirOwnWorkersAndIndicesStartAgain) {
  int32_t first = control_->chengeclient("127.0.0.1");
  int32_t second = control_->chengeclient("127.0.0.1");
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
  ASSERT_NE(control_->worker(1), nullptr);
  EXPECT_EQ(control_->worker(1)->id, 1);
  EXPECT_EQ(control_->worker(1)->index, 1);

  // kComposeClosed as the text discards that worker without sending anything.
  control_->startsend(std::string(kComposeClosed), second);
  ASSERT_TRUE(runUntil([&] { return control_->worker(1) == nullptr; }));
  EXPECT_NE(control_->worker(0), nullptr) << "the other worker stays prepared";
  EXPECT_EQ(idleLooks_, 0);

  // An id that no worker has is expected to have no effect.
  control_->startsend("no such id", 42);  // nothing happens
  control_->startsend(std::string(kComposeClosed), first);
  ASSERT_TRUE(idleAfter(1));
  EXPECT_EQ(busyLooks_, 0) << "discarding the only worker gives the idle look, never busy";
  EXPECT_EQ(control_->senSize(), 0u);

  int32_t third = control_->chengeclient("127.0.0.1");
  EXPECT_EQ(third, 2) << "ids keep counting";
  // Both earlier workers are gone, so id 2 lands in slot 0.
  EXPECT_EQ(control_->worker(0)->id, 2) << "the next worker takes index 0 again";
  control_->startsend(std::string(kComposeClosed), third);
  ASSERT_TRUE(idleAfter(2));
  EXPECT_TRUE(receiver_.connections().empty()) << "a discarded worker never connects";
}

TEST_F(SessionControlTest, AMessageOnlySendMakesNoProgressEntry) {
  int32_t id = control_->chengeclient("127.0.0.1");
  control_->startsend("hi", id);
  EXPECT_EQ(busyLooks_, 1);
  ASSERT_TRUE(idleAfter(1));
  // With no paths, no progress is reported, so a refresh is never requested.
  EXPECT_EQ(refreshRequests_, 0);
  EXPECT_EQ(control_->progressCount(), 0u);
  ASSERT_TRUE(receiver_.waitForEnded(1, 5000));
  // The receiver gets the display name record followed by the message record, and nothing else.
  EXPECT_EQ(receiver_.connections()[0].bytes,
            testing::nameRecord("desk") + testing::msgRecord("hi"));
}

TEST_F(SessionControlTest, AnEmptySendWithoutPathsRunsWithoutTheBusyLook) {
  int32_t id = control_->chengeclient("127.0.0.1");
  control_->startsend("", id);
  ASSERT_TRUE(idleAfter(1));
  EXPECT_EQ(busyLooks_, 0);
  ASSERT_TRUE(receiver_.waitForEnded(1, 5000));
  // An empty text still sends a message record, with an empty payload.
  EXPECT_EQ(receiver_.connections()[0].bytes, testing::nameRecord("desk") + testing::msgRecord(""));
}

TEST_F(SessionControlTest, AFinishedWorkersRowShowsItsWordWhileAnotherRuns) {
  // Each chengeclient call takes the paths listed so far. The quick worker gets a 10-byte file;
  // the held worker gets a path that was never created.
  control_->filelist().push_back(folder_.file("done.txt", 10));
  int32_t quick = control_->chengeclient("127.0.0.1");
  control_->filelist().push_back(folder_.path("missing.txt"));
  int32_t held = control_->chengeclient("127.0.0.1");
  control_->startsend("", held);
  ASSERT_TRUE(gate_.waitShown(1)) << "the second worker now waits in its box";
  control_->startsend("", quick);
  ASSERT_TRUE(runUntil([&] { return control_->worker(0) == nullptr; }));
  auto rows = control_->refreshRows();
  ASSERT_TRUE(rows);
  // After the quick worker leaves slot 0, its row shows the word Delivered in place of a
  // percentage. The idle look waits because the held worker remains.
  EXPECT_EQ(*rows, std::vector<std::string>{"Delivered"});
  EXPECT_EQ(idleLooks_, 0);
  gate_.open();
  ASSERT_TRUE(idleAfter(1));
  EXPECT_FALSE(control_->refreshRows()) << "all entries gone with the last worker";
}

TEST_F(SessionControlTest, CancelStopsTheWorkerOfTheSelectedRowOnly) {
  // 64 MiB keeps the send running long enough for the cancel in the first refresh to cut it short.
  const size_t size = size_t{64} << 20;
  control_->filelist().push_back(folder_.file("big.bin", size));
  int32_t id = control_->chengeclient("127.0.0.1");
  onRefresh_ = [&] {
    // -1 and 5 are out of range and must not cancel anything. Only row 0, the one worker, is
    // stopped.
    control_->cancelRow(-1);
    control_->cancelRow(5);
    control_->cancelRow(0);
  };
  control_->startsend("after", id);
  ASSERT_TRUE(idleAfter(1));
  ASSERT_TRUE(receiver_.waitForEnded(1, 5000));
  const std::string bytes = receiver_.connections()[0].bytes;
  EXPECT_LT(bytes.size(), size) << "the file ends short";
  // No msg frame arrives, so the text "after" is never sent once the file is cut.
  EXPECT_EQ(bytes.find(testing::frame("msg")), std::string::npos) << "nothing after the cut";
}

TEST_F(SessionControlTest, AStreamOfReportsWakesTheUiThreadOncePerRefresh) {
  int before = posts_;
  std::thread worker([&] {
    std::string text = "file.bin 0%";
    // 20000 reports from a non-UI thread are expected to coalesce into a single post until the UI
    // thread refreshes.
    for (int i = 0; i < 20000; ++i) control_->filesendprogress(text, 3);
  });
  worker.join();
  EXPECT_EQ(posts_ - before, 1);
  queue_.runPending();
  EXPECT_EQ(refreshRequests_, 1);
  auto rows = control_->refreshRows();
  ASSERT_TRUE(rows);
  EXPECT_EQ(*rows, std::vector<std::string>{"file.bin 0%"});
  // The index is kept as text, so the 3 passed in reads back as "3".
  EXPECT_EQ(control_->progressEntries()[0].index, "3");
  control_->filesendprogress("file.bin 1%", 3);
  EXPECT_EQ(posts_ - before, 2) << "a report after the refresh asks for the next one";
  // Reports for the same index update one entry instead of adding another.
  EXPECT_EQ(control_->progressCount(), 1u);
}

struct ShortenCase {
  std::string text;
  std::string shown;
};

// Texts of up to 29 characters pass unchanged. Longer ones keep their first 11 and last 17
// characters with "..." between them. For t30 that gives "abcdefghijk" + "..." +
// "nopqrstuvwxyz0123", 11 + 3 + 17 = 31 characters.
TEST(ShortenStatusTest, KeepsElevenAndSeventeenCharactersOfLongTexts) {
  const std::string t29(29, 'a');
  const std::string t30 = "abcdefghijklmnopqrstuvwxyz0123";
  for (const ShortenCase& c :
       {ShortenCase{"", ""}, ShortenCase{"x.txt 50%", "x.txt 50%"}, ShortenCase{t29, t29},
        ShortenCase{t30, "abcdefghijk...nopqrstuvwxyz0123"},
        ShortenCase{"photos\\2026\\holiday\\beach-0001.jpg 12%",
                    "photos\\2026...each-0001.jpg 12%"},
        // Characters, not bytes: each Cyrillic letter counts once.
        ShortenCase{"фотографии\\отпуск\\пляж-0001.jpg 7%", "фотографии\\...\\пляж-0001.jpg 7%"}}) {
    EXPECT_EQ(shortenStatus(c.text), c.shown) << c.text;
  }
  EXPECT_EQ(shortenStatus(t30).size(), 31u);
}

}  // namespace
}  // namespace lumbra::transfer
