/*
 * Answers the module's service callback for one HostServices, whose address must be the context
 * registered with the callback. Path requests get the settings' paths converted to Windows-1252.
 * Progress reports draw an optional bar and answer go on or stop. Status and log texts are
 * converted to UTF-8 and go to onMessage, the kept list or standard error. Kept messages are
 * appended and taken out under mutex_.
 */
#include "host/host_services.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "platform/codepage/codepage.h"

namespace pw::host {

namespace {

// Two-call protocol: a null buffer learns the converted path's byte length in *param2; a buffer
// gets at most *param2 bytes, with no NUL added.
void AnswerPath(const std::string &utf8Path, intptr_t param1, int32_t *param2) {
  const std::string path = codepage::FromUtf8(utf8Path);
  if (param1 == 0) {
    *param2 = static_cast<int32_t>(path.size());
    return;
  }
  const std::size_t room = *param2 > 0 ? static_cast<std::size_t>(*param2) : 0;
  std::memcpy(reinterpret_cast<char *>(param1), path.data(), std::min(room, path.size()));
}

// A bar that redraws itself in place; nothing when standard error is a file
// or a pipe, where a line per e-mail would only bury what matters.
void DrawProgress(int32_t percent) {
  // Checked once per process, at the first progress report.
  static const bool terminal = isatty(STDERR_FILENO) == 1;
  if (!terminal) return;
  // Twenty cells of five percent each: 57 gives 11 hashes and 9 blanks.
  const int filled = std::clamp(percent, 0, 100) / 5;
  std::fprintf(stderr, "\r[%.*s%*s] %3d%%%s", filled, "####################", 20 - filled, "",
               static_cast<int>(percent), percent >= 100 ? "\n" : "");
  std::fflush(stderr);
}

std::string TextOf(intptr_t param1, const int32_t *param2) {
  const auto *bytes = reinterpret_cast<const char *>(param1);
  return codepage::ToUtf8({bytes, static_cast<std::size_t>(std::max(*param2, 0))});
}

}  // namespace

std::vector<std::string> HostServices::TakeStatusMessages() {
  std::lock_guard lock(mutex_);
  return std::exchange(kept_, {});
}

void HostServices::Callback(void *context, int32_t code, intptr_t param1, int32_t *param2) {
  auto *self = static_cast<HostServices *>(context);
  switch (code) {
    case 1: AnswerPath(self->configPath, param1, param2); break;
    case 2: AnswerPath(self->tempTablesPath, param1, param2); break;
    case 3: {
      const auto percent = static_cast<int32_t>(param1);
      if (self->drawProgress) DrawProgress(percent);
      // stopRequested_ is tested first, so keepGoing is no longer asked once a stop was requested.
      const bool goOn = !self->stopRequested_ && (!self->keepGoing || self->keepGoing(percent));
      *param2 = goOn ? 1 : 0;
      break;
    }
    case 4:
      if (self->onMessage) {
        self->onMessage(code, TextOf(param1, param2));
      } else if (self->keepStatus) {
        std::lock_guard lock(self->mutex_);
        self->kept_.push_back(TextOf(param1, param2));
      } else {
        std::fprintf(stderr, "status: %s\n", TextOf(param1, param2).c_str());
      }
      break;
    case 5:
      if (self->onMessage) self->onMessage(code, TextOf(param1, param2));
      else std::fprintf(stderr, "log: %s\n", TextOf(param1, param2).c_str());
      break;
    default: break;
  }
}

}  // namespace pw::host
