// Whole-file rewrites that other processes can never see half done and never
// lose to each other: the file is locked (flock), read, edited in memory,
// written to a temporary file in the same folder, synced and renamed over the
// original. Readers need no lock: they see the old or the new file.
//
// Raises std::system_error (with the failing step and path) on any failure;
// the original file is then unchanged.
//
// Only regular files of at most 1 MiB are read or rewritten: a FIFO would
// block the caller forever and /dev/zero would read until memory runs out.
// A path that is a symbolic link is written through: its target is
// replaced, beside itself, and the link stays.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>

namespace pw::atomicfile {

// `edit` gets the current content ("" for a new file) and returns the new one.
// A new file gets `newFileMode`; an existing one keeps its mode.
void LockedRewrite(const std::string &path, mode_t newFileMode,
                   const std::function<std::string(const std::string &current)> &edit);

inline constexpr std::size_t kMaxFileSize = 1024 * 1024;

// The whole file, or nullopt when there is none. Raises std::runtime_error
// naming the file and the reason when it exists but cannot be used: no
// access, not a regular file, larger than kMaxFileSize.
std::optional<std::string> ReadWhole(const std::string &path);

}  // namespace pw::atomicfile
