#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "port/task_queue.h"
#include "port/tcp_stream.h"
#include "transfer/message_event.h"
#include "transfer/progress_text.h"

namespace lumbra::transfer {

// The box a worker shows when its connection cannot be made or has broken.
inline constexpr std::string_view kClientDisconnected = "Client is Disconnected";

// File content is read and written in blocks of this size (one buffer per worker), and
// reported in pieces of kProgressPieceSize: one report per piece, made before the piece is
// written, in order.
inline constexpr size_t kContentBlockSize = size_t{256} * 1024;
inline constexpr size_t kProgressPieceSize = 1024;

// The session's pauses. The defaults are the protocol's; tests pass shorter ones.
struct SenderOptions {
  int startPauseMs = 1000;  // after Start, before connecting
  int framePauseMs = 500;   // before each frame, waiting for data that a receiver never sends
};

// TSender: the worker that carries out one outgoing session on its own thread. It connects to
// remotehost:port, writes the name record, one file record for every file of filelist (a
// folder as all the files of its tree), and the message record s, then closes the connection.
// It reports progress texts ("<relative path> <percent>%") through send2form on its own thread,
// and its final word (kTerminated, kDelivered or kMessaga) through send2form on the owner's UI
// thread. One worker serves one session and is never reused.
//
// Life of a worker:
//   - The owner constructs it (no thread runs yet: "created suspended") and fills the fields
//     id, send2form, port, index, remotehost, filelist and s. It does not change them once the
//     worker has started.
//   - Then exactly one of:
//       Start():   runs the session on a new thread. When the session has ended, the worker
//                  thread posts termevent to the owner's UI thread through the PostFn, waits
//                  until it has run, then ends.
//       discard(): call on the UI thread instead of Start: no session, no connection; termevent
//                  is posted to the UI thread all the same and reports kMessaga.
//   - The owner releases the worker once its final word has arrived (or earlier, see below).
//
// REQUIRES of the owner:
//   - Never destroy the worker from inside its own send2form or termevent callback (release it
//     later, for example from a task posted to the UI thread).
//   - Destroying a started worker sets cancel and joins its thread: it waits for a connect
//     attempt in progress (the system's time-out), for a message box the worker is showing,
//     and for a write that a stalled receiver is not taking. A final word that has not been
//     reported by then is not reported at all. Destroying a worker that was neither started
//     nor discarded reports nothing.
//   - post is callable and outlives the worker's thread, and the UI thread keeps running
//     posted tasks while a worker may be finishing. displayName and showBox may be empty.
//   - While the worker runs, the owner touches only cancel (and reads delivered); the worker
//     empties filelist when the session ends.
//
// cancel is cleared when the session begins, after the start pause: a cancel set before then
// has no effect. Once the worker sees it, it writes nothing more (no frame, no size, no piece),
// closes the connection and reports kTerminated.
//
// Message boxes go through showBox, on the worker thread; it returns when the user has closed
// the box, and the session waits meanwhile. The display name is read once per session through
// displayName, on the worker thread.
class TSender {
 public:
  using ShowBox = std::function<void(const std::string& text)>;
  using DisplayName = std::function<std::string()>;

  TSender(::lumbra::port::PostFn post, DisplayName displayName, ShowBox showBox,
          SenderOptions options = {});
  ~TSender();
  TSender(const TSender&) = delete;
  TSender& operator=(const TSender&) = delete;

  // Fields the owner sets before Start (cancel and delivered excepted).
  int32_t id = 0;                      // the owner's session number
  TMessageEvent send2form;             // progress texts and the final word, each with index
  std::atomic<bool> cancel{false};     // stop request: once seen, nothing more is written
  std::atomic<bool> delivered{false};  // the whole file list has been sent
  std::string port = "4000";
  int32_t index = 0;       // the owner's slot for this worker, passed with every report
  std::string remotehost;  // dotted IPv4 text, or a name whose first IPv4 address is used
  std::vector<std::string> filelist;  // full paths of dropped files and folders; emptied at end
  std::string s;                      // the message text

  // Starts the session thread. Once; does nothing when the worker was started or discarded.
  void Start();
  // Ends an unstarted worker without a session; its kMessaga arrives through the PostFn. Call
  // on the UI thread. Does nothing when the worker was started or discarded.
  void discard();

  // Appends to FilesList the full paths of the files of the tree below StartDir whose names
  // match FileMask (an fnmatch pattern; "*" matches every name, dot names included). The
  // folder's own files come first, in the order the file system lists them, then each subfolder's
  // tree in turn. Subfolders whose names begin with "." are not walked; symbolic links to folders
  // are not followed; a link to a file counts as that file; FIFOs, sockets, devices and broken
  // links are left out. A folder that cannot be listed adds nothing.
  static void FindFiles(std::vector<std::string>& FilesList, const std::string& StartDir,
                        const std::string& FileMask);

 private:
  struct Control;

  void run();
  void Execute();
  void connect();
  void closeConnection();
  void sendline(std::string_view line);
  void sendFile(const std::string& filename, const std::string& filepath, const std::string& dir);
  void sendContent(int fd, const std::string& filename, const std::string& f, int64_t fsize);
  void reportProgress(int64_t readTotal);
  void sendDir(const std::string& dir);
  void termevent();
  void postTermevent();
  void fail(const std::string& boxText);
  void showBox(const std::string& text);
  void pause(int ms);
  bool abandoned() const;

  std::shared_ptr<Control> control_;  // shared with the tasks posted to the UI thread
  ::lumbra::port::PostFn post_;
  DisplayName displayName_;
  ShowBox showBox_;
  SenderOptions options_;
  enum class Stage { kCreated, kStarted, kDiscarded } stage_ = Stage::kCreated;

  std::unique_ptr<::lumbra::port::TcpStream> TcpClient1;
  bool connectionDown_ = false;     // the connect failed, or a write to the connection failed
  std::unique_ptr<char[]> buffer_;  // one content block, allocated at the first file
  ProgressText progress_;           // of the file being sent
  std::thread thread_;
};

// The name under which a dropped folder's files travel: the last component of dir, a trailing
// "/" kept ("/home/u/b" gives "b", "/home/u/b/" gives "b/"). A root ("/") gives empty text, so
// that its files travel under their paths below it.
std::string droppedFolderName(const std::string& dir);

// The relative path of a file record, with "\" between components: for a dropped file (dir
// empty) filepath and the file's name; for a file of a dropped folder dir, filepath and the rest
// of filename after dir ("/home/u/b/c/d.txt" below "/home/u/b" with filepath "b" gives
// "b\c\d.txt").
std::string relativeFilePath(const std::string& filename, const std::string& filepath,
                             const std::string& dir);

}  // namespace lumbra::transfer
