// The eight exports, driven through a real dlopen of a test module library.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "host/host_params.h"
#include "host/module_library.h"
#include "module/param_types.h"
#include "tests/support/process.h"

namespace pw {
namespace {

using host::HostParams;
using host::ModuleInstance;
using host::ModuleLibrary;
using host::TypeSpec;
using namespace module::datatype;

// The type that CallForResult gives its "Result" output parameter.
const TypeSpec kClob{kLob, kSubClob, 0, 0};

// Both test libraries are loaded from the build tree; the bare one registers no module class, as
// the open test below relies on.
std::string EchoLib() { return test::BuildDir() + "/tests/libechomodule.so"; }
std::string BareLib() { return test::BuildDir() + "/tests/libbaremodule.so"; }

// Result of a routine that only sets "Result".
std::string CallForResult(const ModuleInstance &instance, const std::string &routine, HostParams params = {}) {
  // "Result" is added after any parameters the caller passed, so it is always the last value read
  // back.
  params.Add("Result", module::direction::kOutput, kClob);
  const auto result = instance.Call(routine, params.InputBuffer());
  // EXPECT_TRUE does not stop the test, so a failed call still reads whatever output came back and
  // returns the last value's text.
  EXPECT_TRUE(result.ok) << result.error;
  params.ReadOutput(result.output);
  const auto &values = params.Values();
  return values[values.Count() - 1].Chars();
}

TEST(Exports, ValidationAcceptsExactlyVersion100AndAnsi) {
  const ModuleLibrary library(EchoLib());
  const auto &f = library.Functions();
  // Zero and the versions on either side of 100 are refused with 0, and only 100 gives 1.
  for (const int32_t version : {99, 101, 0}) EXPECT_EQ(f.validate(version), 0) << version;
  EXPECT_EQ(f.validate(100), 1);
  EXPECT_EQ(f.validateCharacterSet(0), 1);
  EXPECT_EQ(f.validateCharacterSet(1), 0);
}

TEST(Exports, OpenWithoutARegisteredClassFailsAndLeavesTheHandle) {
  const ModuleLibrary library(BareLib());
  // The sentinel shows whether a failed open writes to the handle; it must come back unchanged.
  void *handle = reinterpret_cast<void *>(0x1234);
  EXPECT_EQ(library.Functions().open(&handle), 0);
  EXPECT_EQ(handle, reinterpret_cast<void *>(0x1234));
}

TEST(Exports, SecondClassIsRefusedAndTheFirstStays) {
  const ModuleLibrary library(EchoLib());
  // The echo library reports the refusal of its second class registration through this environment
  // variable at load time, and the first class must still serve instances.
  EXPECT_STREQ(std::getenv("PW_ECHO_SECOND_CLASS_ERROR"), "Multiple external module instances not allowed");
  const ModuleInstance instance(library);
  EXPECT_EQ(CallForResult(instance, "Name"), "EchoModule");
}

TEST(Exports, InstanceNamesAreUniqueAndCapacityGrowsBy16AndNeverShrinks) {
  const ModuleLibrary library(EchoLib());
  std::vector<std::unique_ptr<ModuleInstance>> open;
  // Seventeen instances are one more than the first capacity of 16, so the registry must grow to
  // 32, the second number that "Registry" reports after the count.
  for (int i = 0; i < 17; ++i) open.push_back(std::make_unique<ModuleInstance>(library));
  EXPECT_EQ(CallForResult(*open[1], "Name"), "EchoModule_1");
  EXPECT_EQ(CallForResult(*open[0], "Registry").substr(0, 6), "17 32 ");

  open.erase(open.begin() + 1);  // the middle of the first three
  const std::string registry = CallForResult(*open[0], "Registry");
  // With the second instance gone the count falls to 16 and the rest keep their order, while the
  // capacity stays 32.
  EXPECT_EQ(registry.substr(0, 40), "16 32 EchoModule,EchoModule_2,EchoModule");

  open.erase(open.begin());  // free the base name: the next open takes it again
  const ModuleInstance reused(library);
  // After the instance holding the base name closes, the next one opened gets "EchoModule" again,
  // not a numbered name.
  EXPECT_EQ(CallForResult(reused, "Name"), "EchoModule");
  open.clear();
  // Only one instance is left open, yet the capacity is still 32.
  EXPECT_EQ(CallForResult(reused, "Registry"), "1 32 EchoModule");
}

TEST(Exports, UnloadingDestroysEveryOpenInstanceNewestFirst) {
  // Cleared first, so the log read below holds only what this test's unload destroyed.
  unsetenv("PW_ECHO_DESTROYED");
  {
    const ModuleLibrary library(EchoLib());
    void *handles[3];
    // These raw handles are never closed, so only the library's unload can destroy them, and the
    // log must list them newest first.
    for (auto &handle : handles) ASSERT_EQ(library.Functions().open(&handle), 1);
  }  // dlclose: the library unloads with three instances open
  EXPECT_STREQ(std::getenv("PW_ECHO_DESTROYED"), "EchoModule_2;EchoModule_1;EchoModule;");
}

TEST(Exports, ClosingAnUnknownOrClosedHandleChangesNothing) {
  const ModuleLibrary library(EchoLib());
  const auto &f = library.Functions();
  void *handle = nullptr;
  ASSERT_EQ(f.open(&handle), 1);
  int never;
  // Closing an address that was never opened, and closing the same handle twice, both return 1 and
  // have no effect.
  EXPECT_EQ(f.close(&never), 1);
  EXPECT_EQ(f.close(handle), 1);
  EXPECT_EQ(f.close(handle), 1);
}

// A host's mistake at the C boundary fails the call with a message, and the
// process goes on: no export dereferences a handle it did not open or a
// null pointer.
TEST(Exports, MisuseAtTheBoundaryFailsWithAMessageInsteadOfACrash) {
  const ModuleLibrary library(EchoLib());
  const auto &f = library.Functions();
  const ModuleInstance open(library);
  void *closed = nullptr;  // opened after `open`, so its address is not reused for it
  ASSERT_EQ(f.open(&closed), 1);
  ASSERT_EQ(f.close(closed), 1);
  int stranger = 0;
  int32_t length = 0;
  char buffer[16];
  struct Case {
    const char *what;
    std::function<uint8_t()> call;
    const char *message;  // what GetEDBModuleErrorMsg then gives for a bad handle
  };
  const Case cases[] = {
      {"call on a closed handle", [&] { return f.call(closed, "Echo", nullptr, 0); },
       "CallEDBRoutine: the module handle is not open"},
      {"call on a stranger", [&] { return f.call(&stranger, "Echo", nullptr, 0); },
       "CallEDBRoutine: the module handle is not open"},
      {"call on null", [&] { return f.call(nullptr, "Echo", nullptr, 0); },
       "CallEDBRoutine: the module handle is not open"},
      {"output of a closed handle", [&] { return f.outputParams(closed, buffer, &length); },
       "GetEDBOutputParams: the module handle is not open"},
      {"output length pointer null", [&] { return f.outputParams(open.Handle(), buffer, nullptr); },
       "GetEDBOutputParams: the length pointer is null"},
      {"open into null", [&] { return f.open(nullptr); }, "OpenEDBModule: the handle pointer is null"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(c.call(), 0) << c.what;
    int32_t messageLength = -1;
    // The message is read through a handle that was never opened: first with a null buffer to get
    // the length, then into a string of that size.
    ASSERT_EQ(f.errorMsg(&stranger, nullptr, &messageLength), 1) << c.what;
    std::string message(static_cast<std::size_t>(messageLength), '\0');
    ASSERT_EQ(f.errorMsg(&stranger, message.data(), &messageLength), 1) << c.what;
    // rfind with position 0 succeeds only when the message begins with the expected text.
    EXPECT_EQ(message.rfind(c.message, 0), 0u) << c.what << ": " << message;
  }
  // A null length pointer makes the message export itself fail with 0.
  EXPECT_EQ(f.errorMsg(open.Handle(), buffer, nullptr), 0);
  // A buffer pointer that is null while its length says otherwise fails the call, on the instance.
  EXPECT_EQ(f.call(open.Handle(), "Echo", nullptr, 12), 0);
  // Unlike the bad-handle cases, this failure is recorded on the instance, so its message is read
  // through the instance's own handle.
  EXPECT_EQ(f.errorMsg(open.Handle(), nullptr, &length), 1);
  EXPECT_GT(length, 0);
}

TEST(Exports, FailedCallKeepsTheMessageConvertedToAnsi) {
  const ModuleLibrary library(EchoLib());
  const ModuleInstance instance(library);
  HostParams params;
  params.AddInput("Message", TypeSpec{kText, 0, 0, 0}, "déjà vu");
  const auto failed = instance.Call("Fail", params.InputBuffer());
  EXPECT_FALSE(failed.ok);
  // Fail puts a check mark after the text it was given, and it comes back as "?" because the
  // message goes through the ANSI page and back.
  EXPECT_EQ(failed.error, "d\u00e9j\u00e0 vu ?");  // the check mark is not in Windows-1252
  // At the boundary itself the message is Windows-1252 bytes.
  const auto &exports = library.Functions();
  int32_t ansiLength = 0;
  char ansi[16] = {};
  // The same two-step read as above: first the length with a null buffer, then the bytes.
  ASSERT_EQ(exports.errorMsg(instance.Handle(), nullptr, &ansiLength), 1);
  ASSERT_EQ(exports.errorMsg(instance.Handle(), ansi, &ansiLength), 1);
  EXPECT_EQ(std::string(ansi, static_cast<std::size_t>(ansiLength)), "d\xE9j\xE0 vu ?");

  const auto &f = library.Functions();
  int32_t length = -1;
  EXPECT_EQ(f.call(instance.Handle(), "Echo", nullptr, 0), 1);
  EXPECT_EQ(f.errorMsg(instance.Handle(), nullptr, &length), 1);
  // A successful call clears the instance's message, so its length is then 0.
  EXPECT_EQ(length, 0);
}

TEST(Exports, OutputBufferCanBeFetchedRepeatedly) {
  const ModuleLibrary library(EchoLib());
  const ModuleInstance instance(library);
  HostParams params;
  params.AddInput("ResultIn", TypeSpec{kText, 0, 0, 0}, "hello");
  params.Add("Result", module::direction::kOutput, TypeSpec{kText, 0, 5, 0});
  const auto &f = library.Functions();
  const std::string input = params.InputBuffer();
  ASSERT_EQ(f.call(instance.Handle(), "Echo", input.data(), static_cast<int32_t>(input.size())), 1);
  std::string first(64, '\0'), second(64, '\0');
  int32_t n1 = 0, n2 = 0, probe = 0;
  // Fetching output does not consume it: the size probe and both fetches see the same buffer.
  f.outputParams(instance.Handle(), nullptr, &probe);
  f.outputParams(instance.Handle(), first.data(), &n1);
  f.outputParams(instance.Handle(), second.data(), &n2);
  EXPECT_EQ(probe, 10);
  EXPECT_EQ(n1, n2);
  EXPECT_EQ(first, second);
  // The expected bytes follow the layout that the buffer tests check: a zero flag byte, a
  // four-byte little-endian length of 5, then the text.
  EXPECT_EQ(first.substr(0, 10), std::string("\0\5\0\0\0hello", 10));
  // Zero-length input: no parameters, empty output.
  ASSERT_EQ(f.call(instance.Handle(), "Echo", "\0\0\0\0", 4), 1);
  f.outputParams(instance.Handle(), nullptr, &probe);
  EXPECT_EQ(probe, 0);
}

// Fake host callback that records what a module asks for; the mutex guards its fields because
// callbacks may arrive from any thread that calls a routine.
struct RecordingHost {
  std::string config = "/etc/pw";
  int32_t progressAnswer = 0;
  std::mutex mutex;
  std::vector<std::pair<int32_t, std::string>> messages;
  int pathCalls = 0;

  static void Callback(void *context, int32_t code, intptr_t param1, int32_t *param2) {
    auto *self = static_cast<RecordingHost *>(context);
    std::lock_guard lock(self->mutex);
    // Codes 1 and 2 ask for a path in two steps: a null param1 asks for the size in *param2, and
    // any other value is a buffer to fill. Code 1 gets the config path and code 2 an empty one.
    if (code == 1 || code == 2) {
      ++self->pathCalls;
      const std::string path = code == 1 ? self->config : "";
      if (param1 == 0) *param2 = static_cast<int32_t>(path.size());
      else std::memcpy(reinterpret_cast<char *>(param1), path.data(), path.size());
    } else if (code == 3) {
      *param2 = self->progressAnswer;
    } else {
      // Any other code is a message of *param2 bytes, and it must end in a NUL at that length.
      const auto *text = reinterpret_cast<const char *>(param1);
      EXPECT_EQ(text[*param2], '\0');
      self->messages.emplace_back(code, std::string(text, static_cast<std::size_t>(*param2)));
    }
  }
};

TEST(Exports, HostServicesGoThroughTheCallback) {
  const ModuleLibrary library(EchoLib());
  const ModuleInstance instance(library);
  // The answer has three fields split by "|": the config path, the temp path, and the progress
  // decision.
  EXPECT_EQ(CallForResult(instance, "Services"), "||continue");  // no callback: paths empty, go on

  RecordingHost host;
  library.SetCallback(&host, &RecordingHost::Callback);
  // With the callback set, a progress answer of 0 leads the routine to stop, where having no
  // callback meant going on.
  EXPECT_EQ(CallForResult(instance, "Services"), "/etc/pw||stop");
  EXPECT_EQ(host.pathCalls, 3);  // the empty temp path makes no second call
  ASSERT_EQ(host.messages.size(), 2u);
  EXPECT_EQ(host.messages[0], (std::pair<int32_t, std::string>{4, ""}));
  EXPECT_EQ(host.messages[1], (std::pair<int32_t, std::string>{5, "log entry"}));
  // Cleared so the library keeps no pointer to this stack object after the test.
  library.SetCallback(nullptr, nullptr);
}

TEST(Exports, ManyThreadsOpenCallAndCloseWithoutSharingANameOrDeadlocking) {
  const ModuleLibrary library(EchoLib());
  std::mutex mutex;
  std::set<std::string> openNames;
  bool duplicate = false;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // Eight threads each open and close 50 instances, one after another; a name seen twice among
    // instances open at the same time counts as a duplicate.
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        const ModuleInstance instance(library);
        const std::string name = CallForResult(instance, "Name");
        {
          std::lock_guard lock(mutex);
          duplicate |= !openNames.insert(name).second;
        }
        // The call's result is ignored; it makes the registry get read while other threads are
        // opening and closing.
        CallForResult(instance, "Registry");
        std::lock_guard lock(mutex);
        openNames.erase(name);  // before the instance closes, so the name is still ours
      }
    });
  }
  for (auto &t : threads) t.join();
  EXPECT_FALSE(duplicate);
}

TEST(Exports, LibraryExportsTheEightFunctionsAndNothingElse) {
  // nm lists the shared library's defined dynamic symbols, one line each with address, kind and
  // name.
  const auto result = test::Run({"nm", "-D", "--defined-only", test::BuildDir() + "/libpostwright.so"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  std::set<std::string> symbols;
  std::istringstream lines(result.out);
  for (std::string address, kind, name; lines >> address >> kind >> name;)
    if (kind == "T" || kind == "D" || kind == "B" || kind == "W" || kind == "V") symbols.insert(name);
  const std::set<std::string> expected = {"ValidateEDBModule",   "ValidateEDBModuleCharacterSet",
                                          "SetEDBModuleCallbackFunction", "OpenEDBModule",
                                          "CallEDBRoutine",      "GetEDBModuleErrorMsg",
                                          "GetEDBOutputParams",  "CloseEDBModule"};
  EXPECT_EQ(symbols, expected);
}

}  // namespace
}  // namespace pw
