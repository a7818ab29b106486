#include "pg_extension/module_bridge.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/routine_outcome.h"
#include "host/host_params.h"
#include "host/host_services.h"
#include "host/module_library.h"
#include "host/routine_catalog.h"
#include "module/param_types.h"

namespace {

using namespace pw;

// The module as this process loaded it. A server process runs one statement
// at a time on one thread, so it needs no lock. It is never destroyed: the
// library stays mapped for the life of the process anyway, and at exit its
// own objects may already be gone when ours would close the instance.
struct LoadedModule {
  std::string path;
  std::unique_ptr<host::ModuleLibrary> library;
  std::unique_ptr<host::ModuleInstance> instance;
};

LoadedModule &ModuleAt(const std::string &path) {
  static auto *loaded = new LoadedModule;
  if (!loaded->library) {
    auto library = std::make_unique<host::ModuleLibrary>(path);
    loaded->instance = std::make_unique<host::ModuleInstance>(*library);
    loaded->library = std::move(library);
    loaded->path = path;
  } else if (loaded->path != path) {
    throw std::runtime_error("this session already loaded " + loaded->path + "; a session loads one library, so " +
                             path + " takes effect in a new session");
  }
  return *loaded;
}

// Status and log messages reach the server only on the thread that called:
// a server's logging is not made for other threads. Messages from the
// module's own threads wait for the next message or the end of the call.
class MessageRelay {
 public:
  explicit MessageRelay(void (*emit)(int, const char *)) : emit_(emit), caller_(std::this_thread::get_id()) {}

  void Take(int32_t code, const std::string &text) {
    if (code == 4 && outcome_ == common::OutcomeKind::Ok) outcome_ = common::OutcomeOfStatus(text);
    if (std::this_thread::get_id() != caller_) {
      std::lock_guard lock(mutex_);
      waiting_.emplace_back(code, text);
      return;
    }
    Flush();
    emit_(code, text.c_str());
  }

  // On the calling thread only.
  void Flush() {
    std::vector<std::pair<int32_t, std::string>> batch;
    {
      std::lock_guard lock(mutex_);
      batch.swap(waiting_);
    }
    for (const auto &[code, text] : batch) emit_(code, text.c_str());
  }

  common::OutcomeKind Outcome() const { return outcome_; }

 private:
  void (*emit_)(int, const char *);
  std::thread::id caller_;
  std::mutex mutex_;
  std::vector<std::pair<int32_t, std::string>> waiting_;
  std::atomic<common::OutcomeKind> outcome_{common::OutcomeKind::Ok};
};

// The services answer only while this call runs.
class CallbackScope {
 public:
  CallbackScope(const host::ModuleLibrary &library, host::HostServices &services) : library_(library) {
    library_.SetCallback(&services, &host::HostServices::Callback);
  }
  ~CallbackScope() { library_.SetCallback(nullptr, nullptr); }
  CallbackScope(const CallbackScope &) = delete;
  CallbackScope &operator=(const CallbackScope &) = delete;

 private:
  const host::ModuleLibrary &library_;
};

PwBridgeOutcome OutcomeFor(common::OutcomeKind kind) {
  switch (kind) {
    case common::OutcomeKind::Ok: return PW_OUTCOME_OK;
    case common::OutcomeKind::Configuration: return PW_OUTCOME_CONFIGURATION;
    case common::OutcomeKind::Unreachable: return PW_OUTCOME_UNREACHABLE;
    case common::OutcomeKind::AuthenticationRefused: return PW_OUTCOME_AUTHENTICATION_REFUSED;
    case common::OutcomeKind::Temporary: return PW_OUTCOME_TEMPORARY;
    case common::OutcomeKind::Failed: return PW_OUTCOME_FAILED;
  }
  return PW_OUTCOME_FAILED;
}

char *Copy(const std::string &text) {
  auto *copy = static_cast<char *>(std::malloc(text.size() + 1));
  if (copy) std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// The module reads where its files are from the environment; this process
// runs no thread of the module between calls, so setting it here is safe.
void PointModuleAt(const PwBridgeHost &host) {
  setenv("POSTWRIGHT_SETTINGS_FILE", host.settings_file, 1);
  setenv("POSTWRIGHT_REGISTRY", host.registry, 1);
}

void Call(const PwBridgeHost &host, const char *routine, const PwBridgeArgument *arguments, int count,
          PwBridgeResult &result) {
  result.status = PW_BRIDGE_HOST_FAILED;
  LoadedModule &module = ModuleAt(host.library);
  PointModuleAt(host);

  host::HostParams params;
  for (int i = 0; i < count; ++i) {
    // Never a '?' in place of a character: the call is refused instead.
    if (const std::string problem = host::CodePageProblem(arguments[i].name, arguments[i].value); !problem.empty()) {
      result.status = PW_BRIDGE_UNTRANSLATABLE;
      result.text = Copy(problem);
      return;
    }
    const auto type = host::DeclaredType(routine, arguments[i].name);
    if (!type) throw std::logic_error(std::string(routine) + " declares no parameter " + arguments[i].name);
    params.AddInput(arguments[i].name, *type, arguments[i].value);
  }
  params.Add("Result", module::direction::kOutput, {module::datatype::kLob, module::datatype::kSubClob, 0, 0});

  MessageRelay relay(host.emit);
  host::HostServices services;
  services.configPath = host.config_path;
  services.tempTablesPath = host.temp_path;
  services.drawProgress = false;
  services.keepGoing = [&host](int32_t) { return host.should_stop() == 0; };
  services.onMessage = [&relay](int32_t code, const std::string &text) { relay.Take(code, text); };
  host::ModuleInstance::CallResult call;
  {
    const CallbackScope scope(*module.library, services);
    call = module.instance->Call(routine, params.InputBuffer());
  }
  relay.Flush();

  result.outcome = OutcomeFor(relay.Outcome());
  if (!call.ok) {
    result.status = PW_BRIDGE_ROUTINE_FAILED;
    result.text = Copy(call.error);
    return;
  }
  params.ReadOutput(call.output);
  const auto &output = params.Values()[params.Values().Count() - 1];
  result.status = PW_BRIDGE_DONE;
  result.text = Copy(output.IsNull() ? std::string() : output.Chars());
}

}  // namespace

extern "C" void pw_bridge_call(const PwBridgeHost *host, const char *routine, const PwBridgeArgument *arguments,
                               int count, PwBridgeResult *result) noexcept {
  *result = {PW_BRIDGE_HOST_FAILED, PW_OUTCOME_OK, nullptr};
  try {
    Call(*host, routine, arguments, count, *result);
  } catch (const std::exception &e) {
    result->status = PW_BRIDGE_HOST_FAILED;
    result->text = Copy(e.what());
  } catch (...) {
    result->status = PW_BRIDGE_HOST_FAILED;
    result->text = Copy("the module failed in a way it could not describe");
  }
}

extern "C" void pw_bridge_release(PwBridgeResult *result) noexcept {
  std::free(result->text);
  result->text = nullptr;
}
