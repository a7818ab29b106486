// The full host round trip of one routine call: build the input buffer,
// CallEDBRoutine on a routine that sets "Result", GetEDBOutputParams twice,
// decode. Five short text parameters and a 1 KiB CLOB. Beside it, a plain
// memcpy of the same bytes, as the floor of what moving them can cost.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "host/host_params.h"
#include "host/module_library.h"
#include "module/param_types.h"

namespace {

using namespace pw;
using namespace pw::module::datatype;

host::HostParams MakeParams() {
  host::HostParams params;
  const host::TypeSpec varchar{kText, 0, 1024, 0};
  for (const char *name : {"To", "Subject", "Attachments", "Host", "FromAddress"})
    params.AddInput(name, varchar, std::string(name) + "@example.com");
  params.AddInput("ResultIn", host::TypeSpec{kLob, kSubClob, 0, 0}, std::string(1024, 'x'));
  params.Add("Result", module::direction::kOutput, host::TypeSpec{kLob, kSubClob, 0, 0});
  return params;
}

void BM_HostRoundTrip(benchmark::State &state) {
  const host::ModuleLibrary library(PW_BUILD_DIR "/tests/libechomodule.so");
  const host::ModuleInstance instance(library);
  const auto &f = library.Functions();
  for (auto _ : state) {
    host::HostParams params = MakeParams();
    const std::string input = params.InputBuffer();
    if (!f.call(instance.Handle(), "Echo", input.data(), static_cast<int32_t>(input.size())))
      state.SkipWithError("call failed");
    int32_t length = 0;
    f.outputParams(instance.Handle(), nullptr, &length);
    std::string output(static_cast<std::size_t>(length), '\0');
    f.outputParams(instance.Handle(), output.data(), &length);
    params.ReadOutput(output);
    benchmark::DoNotOptimize(params.Values()[6].Chars().size());
  }
}
BENCHMARK(BM_HostRoundTrip);

void BM_MemcpySameBytes(benchmark::State &state) {
  const host::HostParams params = MakeParams();
  const std::string input = params.InputBuffer();
  std::string copy(input.size(), '\0');
  for (auto _ : state) {
    std::memcpy(copy.data(), input.data(), input.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.counters["bytes"] = static_cast<double>(input.size());
}
BENCHMARK(BM_MemcpySameBytes);

}  // namespace

BENCHMARK_MAIN();
