/*
 * Loads a module with dlopen and resolves its eight exports into an Exports table, refusing a
 * library that fails the interface-version or character-set check. ModuleInstance opens an
 * instance through that table and closes it when destroyed, so the library must outlive its
 * instances. Call sends the routine name in Windows-1252 and then fetches the output or the error
 * text by asking for the length first and the bytes second.
 */
#include "host/module_library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "platform/codepage/codepage.h"

namespace pw::host {

namespace {

template <typename F>
void Resolve(void *handle, const char *name, F &slot) {
  // dlsym returns void*, so a cast to the function-pointer type is needed; a missing name leaves
  // slot null and throws.
  slot = reinterpret_cast<F>(dlsym(handle, name));
  if (!slot) throw std::runtime_error(std::string("the module does not export ") + name);
}

// The two-call fetch: the length first, then the bytes. A template, since
// the two fetch functions differ in their buffer's pointer type.
template <typename Buffer>
std::string FetchTwice(uint8_t (*fetch)(EDBModuleHandle, Buffer *, int32_t *), EDBModuleHandle handle) {
  int32_t length = 0;
  // A failed first call, or a length of zero or less, yields an empty string without a second
  // call.
  if (!fetch(handle, nullptr, &length) || length <= 0) return {};
  std::string bytes(static_cast<std::size_t>(length), '\0');
  if (!fetch(handle, bytes.data(), &length)) return {};
  return bytes;
}

}  // namespace

// RTLD_NOW resolves the library's own symbols at load, so an unresolvable dependency fails here
// rather than during a routine call.
ModuleLibrary::ModuleLibrary(const std::string &path) : handle_(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
  if (!handle_) throw std::runtime_error("could not load module: " + std::string(dlerror()));
  try {
    Resolve(handle_, "ValidateEDBModule", exports_.validate);
    Resolve(handle_, "ValidateEDBModuleCharacterSet", exports_.validateCharacterSet);
    Resolve(handle_, "SetEDBModuleCallbackFunction", exports_.setCallback);
    Resolve(handle_, "OpenEDBModule", exports_.open);
    Resolve(handle_, "CallEDBRoutine", exports_.call);
    Resolve(handle_, "GetEDBModuleErrorMsg", exports_.errorMsg);
    Resolve(handle_, "GetEDBOutputParams", exports_.outputParams);
    Resolve(handle_, "CloseEDBModule", exports_.close);
    if (!exports_.validate(100)) throw std::runtime_error(path + " does not speak module interface version 100");
    if (!exports_.validateCharacterSet(0)) throw std::runtime_error(path + " does not accept the ANSI character set");
  } catch (...) {
    dlclose(handle_);
    throw;
  }
}

ModuleLibrary::~ModuleLibrary() { dlclose(handle_); }

void ModuleLibrary::SetCallback(void *context, EDBHostCallback callback) const {
  exports_.setCallback(context, callback);
}

ModuleInstance::ModuleInstance(const ModuleLibrary &library) : library_(library) {
  // A failed open throws before construction completes, so the destructor's close only ever runs
  // on an instance that opened.
  if (!library_.Functions().open(&handle_)) throw std::runtime_error("the module could not open an instance");
}

ModuleInstance::~ModuleInstance() { library_.Functions().close(handle_); }

ModuleInstance::CallResult ModuleInstance::Call(const std::string &routineName,
                                                const std::string &inputBuffer) const {
  const auto &f = library_.Functions();
  CallResult result;
  // The boundary speaks Windows-1252; this kit's callers speak UTF-8.
  const std::string ansiName = codepage::FromUtf8(routineName);
  result.ok = f.call(handle_, ansiName.c_str(), inputBuffer.data(), static_cast<int32_t>(inputBuffer.size()));
  if (result.ok) {
    // The output buffer stays as raw bytes; only the error text is converted to UTF-8.
    result.output = FetchTwice(f.outputParams, handle_);
  } else {
    result.error = codepage::ToUtf8(FetchTwice(f.errorMsg, handle_));
  }
  return result;
}

std::string DefaultLibraryPath() {
  // The environment variable wins over any file on disk. Next come the executable's own folder,
  // its ../lib and its ../lib/x86_64-linux-gnu, in that order. The bare name leaves the search to
  // dlopen.
  if (const char *fromEnvironment = std::getenv("POSTWRIGHT_LIB")) return fromEnvironment;
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) {
    for (const auto &candidate : {self.parent_path() / "libpostwright.so",
                                  self.parent_path().parent_path() / "lib" / "libpostwright.so",
                                  self.parent_path().parent_path() / "lib" / "x86_64-linux-gnu" / "libpostwright.so"}) {
      if (std::filesystem::exists(candidate)) return candidate.string();
    }
  }
  return "libpostwright.so";
}

}  // namespace pw::host
