// A module class for testing the module interface through a real dlopen,
// before and apart from the mail routines. Routines:
//   Echo      every non-input parameter N takes the value of the input NIn
//   Services  uses every host service; Result = "config|temp|continue"
//   Fail      raises the text of the input "Message" and a check mark
//   Registry  Result = "count capacity name1,name2,..." of the open instances
//   Name      Result = this instance's name
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "module/external_module.h"
#include "module/module_application.h"

namespace {

using pw::module::TEDBExternalModule;
using pw::module::TParamType;

class TEchoModule : public TEDBExternalModule {
 public:
  // Leaves a trace of the destruction order for the unload test.
  ~TEchoModule() override {
    const char *before = std::getenv("PW_ECHO_DESTROYED");
    const std::string trace = std::string(before ? before : "") + Name() + ";";
    setenv("PW_ECHO_DESTROYED", trace.c_str(), 1);
  }

 protected:
  std::optional<StoredDescription> Description() override {
    return StoredDescription{"EchoModule", [this](const std::string &name) { Routine(name); }};
  }

 private:
  void SetResult(std::string text) { Params().ParamByName("Result").SetAsString(std::move(text)); }

  void Routine(const std::string &name) {
    if (name == "Echo") return Echo();
    if (name == "Services") return Services();
    if (name == "Fail") throw std::runtime_error(Params().ParamByName("Message").AsString() + " ✓");
    if (name == "Registry") return Registry();
    if (name == "Name") return SetResult(Name());
  }

  void Echo() {
    auto &params = Params();
    for (std::size_t i = 0; i < params.Count(); ++i) {
      auto &param = params[i];
      if (param.ParamType() == TParamType::ptInput) continue;
      if (auto *source = params.FindParam(param.Name() + "In")) param.SetValue(source->Value());
    }
  }

  void Services() {
    bool goOn = false;
    SendProgress(42, goOn);
    const auto *message = Params().FindParam("Message");
    SendStatusMessage(message ? message->AsString() : "");
    SendLogMessage("log entry");
    SetResult(ConfigPath() + "|" + TempTablesPath() + "|" + (goOn ? "continue" : "stop"));
  }

  void Registry() {
    auto *application = pw::module::ModuleApplication();
    const auto open = application->ListModuleNames();
    std::string names;
    for (const auto &name : open) names += (names.empty() ? "" : ",") + name;
    SetResult(std::to_string(open.size()) + " " + std::to_string(application->ModulesCapacity()) + " " + names);
  }
};

class TOtherModule : public TEDBExternalModule {};

// Load: start the module interface, then (unless bare) register the class;
// a different second class is refused. Unload ends the interface.
__attribute__((constructor)) void LoadEchoModule() {
  pw::module::StartModuleApplication();
#ifndef PW_BARE_MODULE
  auto *application = pw::module::ModuleApplication();
  application->Initialize();
  application->CreateForm(pw::module::ModuleClassOf<TEchoModule>("TEchoModule"));
  application->CreateForm(pw::module::ModuleClassOf<TEchoModule>("TEchoModule"));
  try {
    application->CreateForm(pw::module::ModuleClassOf<TOtherModule>("TOtherModule"));
  } catch (const std::exception &e) {
    setenv("PW_ECHO_SECOND_CLASS_ERROR", e.what(), 1);
  }
  application->Run();
#endif
}

__attribute__((destructor)) void UnloadEchoModule() { pw::module::StopModuleApplication(); }

}  // namespace
