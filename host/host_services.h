// A host callback: answers the two paths (codes 1 and 2) from its settings,
// and shows log messages (5) on standard error. Status messages (4) go there
// too, or, with `keepStatus`, are kept for the host to show after the
// routine's output; a host with a log of its own takes both through
// `onMessage` instead. Progress (3) draws a bar on standard error when that
// is a terminal (unless `drawProgress` is off), and answers "go on" until
// RequestStop was called (from a signal handler, say) or `keepGoing` says
// otherwise. Safe to call from several threads at once (it writes whole
// lines; kept messages are guarded; `onMessage` must be safe itself).
#pragma once

#include <csignal>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace pw::host {

struct HostServices {
  std::string configPath;
  std::string tempTablesPath;
  bool keepStatus = false;
  bool drawProgress = true;
  // When set, status (code 4) and log (code 5) messages go here, in UTF-8.
  std::function<void(int32_t code, const std::string &text)> onMessage;
  // Asked with each progress report when set: false stops the routine.
  std::function<bool(int32_t percentDone)> keepGoing;

  // Async-signal-safe: the next progress report answers "stop".
  void RequestStop() { stopRequested_ = true; }

  // The status messages kept so far, taken out.
  std::vector<std::string> TakeStatusMessages();

  static void Callback(void *context, int32_t code, intptr_t param1, int32_t *param2);

 private:
  std::mutex mutex_;
  std::vector<std::string> kept_;
  volatile std::sig_atomic_t stopRequested_ = false;
};

}  // namespace pw::host
