// TyxExternalModule: the base of both mail workers. It keeps the call's log
// (pieces appended as they happen, line breaks a single CR, no escaping), a
// component name, the settings file's path and the file-name helper.
// A worker lives for one routine call on one thread and takes no locks.
#pragma once

#include <string>
#include <string_view>

namespace pw::workers {

inline constexpr char kCR = '\r';

class TyxExternalModule {
 public:
  TyxExternalModule() = default;
  virtual ~TyxExternalModule() = default;
  TyxExternalModule(const TyxExternalModule &) = delete;
  TyxExternalModule &operator=(const TyxExternalModule &) = delete;

  const std::string &LogMessage() const { return FLogMessage; }
  void SetLogMessage(std::string log) { FLogMessage = std::move(log); }

  const std::string &Name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }

 protected:
  // Appends one piece to the log, exactly as given.
  void Log(std::string_view piece) { FLogMessage.append(piece); }
  static std::string SettingsFileName();
  // The part of a path after its last "/" (the path delimiter here).
  static std::string FileNameOf(std::string_view path);

 private:
  std::string FLogMessage;
  std::string name_;
};

}  // namespace pw::workers
