#include "host/host_services.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "platform/codepage/codepage.h"

namespace pw::host {

namespace {

void AnswerPath(const std::string &utf8Path, intptr_t param1, int32_t *param2) {
  const std::string path = codepage::FromUtf8(utf8Path);
  if (param1 == 0) {
    *param2 = static_cast<int32_t>(path.size());
    return;
  }
  const std::size_t room = *param2 > 0 ? static_cast<std::size_t>(*param2) : 0;
  std::memcpy(reinterpret_cast<char *>(param1), path.data(), std::min(room, path.size()));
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
    case 3:
      std::fprintf(stderr, "progress: %d%%\n", static_cast<int>(param1));
      *param2 = 1;
      break;
    case 4:
      if (self->keepStatus) {
        std::lock_guard lock(self->mutex_);
        self->kept_.push_back(TextOf(param1, param2));
      } else {
        std::fprintf(stderr, "status: %s\n", TextOf(param1, param2).c_str());
      }
      break;
    case 5: std::fprintf(stderr, "log: %s\n", TextOf(param1, param2).c_str()); break;
    default: break;
  }
}

}  // namespace pw::host
