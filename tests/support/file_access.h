// For tests that need a file the code under test cannot read: as root,
// permission bits alone do not stop a read, because of CAP_DAC_OVERRIDE and
// CAP_DAC_READ_SEARCH. This drops both from the calling thread's effective
// set for its lifetime (capabilities are per thread), so mode 000 means
// unreadable to whatever runs on this thread, root or not.
#pragma once

#include <linux/capability.h>

namespace pw::test {

class WithoutFileAccessOverride {
 public:
  WithoutFileAccessOverride();
  ~WithoutFileAccessOverride();
  WithoutFileAccessOverride(const WithoutFileAccessOverride &) = delete;
  WithoutFileAccessOverride &operator=(const WithoutFileAccessOverride &) = delete;

 private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[_LINUX_CAPABILITY_U32S_3] = {};
};

}  // namespace pw::test
