/*
 * Loads the built module library, registers a callback into host services and opens one instance
 * of it. Each call turns a test's named arguments into a host parameter buffer, appends an output
 * parameter "Result" as a character large object, and runs the routine. It then reads the output
 * buffer back and returns that last value's characters, or no value when the call failed or the
 * routine left it null.
 */
#include "tests/support/postwright_host.h"

#include <strings.h>

#include "module/param_types.h"
#include "tests/support/process.h"

namespace pw::test {

using namespace module::datatype;

namespace {

// Gives the type for an argument sent without ":type". Names are compared case-insensitively, so
// "port" is also an integer; any name not listed falls back to kText.
host::TypeSpec DeclaredType(const std::string &name) {
  if (strcasecmp(name.c_str(), "Port") == 0) return {kInteger, 0, 0, 0};
  if (strcasecmp(name.c_str(), "Body") == 0) return {kLob, kSubClob, 0, 0};
  return {kText, 0, 1024, 0};
}

}  // namespace

PostwrightHost::PostwrightHost(std::function<bool(int32_t percentDone)> keepGoing)
    : library_(BuildDir() + "/libpostwright.so"), instance_(library_) {
  services_.keepGoing = std::move(keepGoing);
  library_.SetCallback(&services_, &host::HostServices::Callback);
}

RoutineResult PostwrightHost::Call(const std::string &routine, const Arguments &arguments) const {
  host::HostParams params;
  for (const auto &[declared, value] : arguments) {
    // "Name:type" overrides the routine's declared type.
    const std::size_t colon = declared.find(':');
    const std::string name = declared.substr(0, colon);
    // When there is no colon, substr(0, npos) keeps the whole string as the name.
    const host::TypeSpec type = colon == std::string::npos ? DeclaredType(name) : host::ParseTypeSpec(declared.substr(colon + 1));
    if (value) params.AddInput(name, type, *value);
    else params.Add(name, module::direction::kInput, type);
  }
  // "Result" is added after every input, so the last entry of Values() read below is always this
  // output.
  params.Add("Result", module::direction::kOutput, {kLob, kSubClob, 0, 0});
  const auto call = instance_.Call(routine, params.InputBuffer());
  RoutineResult result{call.ok, call.error, std::nullopt};
  if (!call.ok) return result;
  params.ReadOutput(call.output);
  const auto &out = params.Values()[params.Values().Count() - 1];
  if (!out.IsNull()) result.result = out.Chars();
  return result;
}

}  // namespace pw::test
