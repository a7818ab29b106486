/*
 * Saves the calling thread's capability sets with capget, then clears only the two file-access
 * override bits from the effective set; the destructor restores the saved sets.
 */
#include "tests/support/file_access.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <stdexcept>

namespace pw::test {

WithoutFileAccessOverride::WithoutFileAccessOverride() {
  if (syscall(SYS_capget, &header_, saved_) != 0) throw std::runtime_error("capget failed");
  __user_cap_data_struct reduced[_LINUX_CAPABILITY_U32S_3] = {saved_[0], saved_[1]};
  // Both bits are below 32, so only the first data word changes.
  reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
  if (syscall(SYS_capset, &header_, reduced) != 0) throw std::runtime_error("capset failed");
}

WithoutFileAccessOverride::~WithoutFileAccessOverride() { syscall(SYS_capset, &header_, saved_); }

}  // namespace pw::test
