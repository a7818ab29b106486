// Feeds arbitrary bytes to the buffer decoder and the conversions after it,
// under both character sets. Any crash, leak or undefined behaviour is a bug:
// a host's buffer must never be able to bring the server down.
#include <cstddef>
#include <cstdint>

#include "module/edb_error.h"
#include "module/param_conversion.h"
#include "module/param_value.h"

using namespace pw::module;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  for (const int32_t characterSet : {kCharacterSetAnsi, kCharacterSetUnicode}) {
    TEDBMemoryStream stream(characterSet);
    stream.Assign(data, size);
    TEDBParamValues values(characterSet);
    TParams params;
    try {
      values.Load(stream);
      ParamValuesToParams(params, values);
      for (std::size_t i = 0; i < params.Count(); ++i)
        if (params[i].ParamType() != TParamType::ptInput) params[i].SetAsString(params[i].AsString() + "1");
      ParamsToParamValues(params, values);
    } catch (const EEDBError &) {
      continue;  // a refused value is a proper outcome
    }
    stream.SetSize(0);
    stream.SetPosition(0);
    values.SaveOutputParams(stream);
  }
  return 0;
}
