/*
 * Keeps the one application object and its list of open module instances. The application
 * registers a single module class, builds instances from it and keeps them in a slot vector whose
 * first FNumModules slots hold the open instances. It finds, lists and destroys them under one
 * recursive mutex. StartModuleApplication and StopModuleApplication create and destroy that
 * application, which FindGlobalModule and UniqueInstanceName search.
 */
#include "module/module_application.h"

#include <stdexcept>

#include "platform/codepage/utf.h"

namespace pw::module {

namespace {

// Owned through a raw pointer: set by StartModuleApplication, deleted and set back to null by
// StopModuleApplication.
TEDBExternalModuleApplication *application = nullptr;

// The component library's name comparison: case folded on UTF-16 code units
// below 256 only, trailing blanks ignored.
std::u16string ComparableName(const std::string &name) {
  std::u16string units = text::Utf8ToUtf16(name);
  while (!units.empty() && units.back() == u' ') units.pop_back();
  for (auto &u : units) {
    // Units from 'a' to 'z' and two further ranges move down by 32, so 'a' (97) compares equal to
    // 'A' (65); three single units and 255 get fixed replacements, and units above 255 stay as
    // they are.
    if ((u >= 97 && u <= 122) || (u >= 224 && u <= 246) || (u >= 248 && u <= 254)) u -= 32;
    else if (u == 154 || u == 156 || u == 158) u -= 16;
    else if (u == 255) u = 159;
  }
  return units;
}

}  // namespace

TEDBExternalModuleApplication::TEDBExternalModuleApplication() { SetModulesCapacity(16); }

TEDBExternalModuleApplication::~TEDBExternalModuleApplication() { ClearModules(); }

void TEDBExternalModuleApplication::CreateForm(const TEDBExternalModuleClass &instanceClass) {
  // The first class registered wins; registering that same class again is accepted and changes
  // nothing.
  if (!FModuleClass) FModuleClass = &instanceClass;
  else if (FModuleClass != &instanceClass) throw std::runtime_error("Multiple external module instances not allowed");
}

void TEDBExternalModuleApplication::SetModulesCapacity(int32_t wanted) {
  // Rounds up to a multiple of 16: asking for 17 slots gives 32, asking for 16 gives 16.
  const int32_t rounded = (wanted + 15) / 16 * 16;
  if (rounded <= FModulesCapacity) return;  // the array never shrinks
  FModules.resize(static_cast<std::size_t>(rounded));
  FModulesCapacity = rounded;
}

TEDBExternalModule *TEDBExternalModuleApplication::OpenModule(int32_t characterSet) {
  std::lock_guard lock(FModulesSection);
  if (!FModuleClass) throw std::runtime_error("no external module class is registered");
  // If create, ApplyStoredDescription or CreateParams throws, the unique_ptr destroys the
  // half-built instance before it is listed. The character set is assigned before CreateParams
  // runs.
  std::unique_ptr<TEDBExternalModule> instance = FModuleClass->create();
  instance->ApplyStoredDescription();
  instance->FCharacterSet = characterSet;
  instance->CreateParams();
  SetModulesCapacity(FNumModules + 1);
  FModules[static_cast<std::size_t>(FNumModules)] = std::move(instance);
  return FModules[static_cast<std::size_t>(FNumModules++)].get();
}

TEDBExternalModule *TEDBExternalModuleApplication::FindModule(const std::string &name) {
  std::lock_guard lock(FModulesSection);
  const std::u16string wanted = ComparableName(name);
  for (int32_t i = 0; i < FNumModules; ++i)
    if (ComparableName(FModules[i]->Name()) == wanted) return FModules[i].get();
  return nullptr;
}

bool TEDBExternalModuleApplication::IsOpen(const TEDBExternalModule *instance) {
  std::lock_guard lock(FModulesSection);
  for (int32_t i = 0; i < FNumModules; ++i)
    if (FModules[i].get() == instance) return true;
  return false;
}

void TEDBExternalModuleApplication::CloseModule(TEDBExternalModule *instance) {
  std::lock_guard lock(FModulesSection);
  // Searches from the newest slot down; later slots then shift down one place so the open
  // instances stay contiguous, and the vacated last slot is left empty.
  for (int32_t i = FNumModules - 1; i >= 0; --i) {
    if (FModules[i].get() != instance) continue;
    std::unique_ptr<TEDBExternalModule> closing = std::move(FModules[i]);
    for (int32_t j = i; j < FNumModules - 1; ++j) FModules[j] = std::move(FModules[j + 1]);
    --FNumModules;
    // The mutex is recursive, so the instance's destructor can call back into this application on
    // the same thread.
    closing.reset();  // destroyed while the lock is held
    return;
  }
}

void TEDBExternalModuleApplication::ClearModules() {
  std::lock_guard lock(FModulesSection);
  for (int32_t i = FNumModules - 1; i >= 0; --i) FModules[i].reset();
  FNumModules = 0;
}

int32_t TEDBExternalModuleApplication::NumModules() {
  std::lock_guard lock(FModulesSection);
  return FNumModules;
}

int32_t TEDBExternalModuleApplication::ModulesCapacity() {
  std::lock_guard lock(FModulesSection);
  return FModulesCapacity;
}

std::vector<std::string> TEDBExternalModuleApplication::ListModuleNames() {
  std::lock_guard lock(FModulesSection);
  std::vector<std::string> names;
  for (int32_t i = 0; i < FNumModules; ++i) names.push_back(FModules[i]->Name());
  return names;
}

TEDBExternalModuleApplication *ModuleApplication() { return application; }

void StartModuleApplication() {
  if (!application) application = std::make_unique<TEDBExternalModuleApplication>().release();
}

void StopModuleApplication() {
  // The global is set to null before the unique_ptr deletes the application at the end of this
  // scope, so during shutdown ModuleApplication() returns null and FindGlobalModule finds nothing.
  std::unique_ptr<TEDBExternalModuleApplication> ending(application);
  application = nullptr;
}

TEDBExternalModule *FindGlobalModule(const std::string &name) {
  return application ? application->FindModule(name) : nullptr;
}

std::string UniqueInstanceName(const std::string &base) {
  std::string candidate = base;
  // With "Mod" and "mod_1" open, it tries "Mod", then "Mod_1" (taken, because names compare
  // without case), and returns "Mod_2".
  for (int suffix = 1; FindGlobalModule(candidate); ++suffix) candidate = base + "_" + std::to_string(suffix);
  return candidate;
}

}  // namespace pw::module
