#pragma once
// Opening a vault-relative path below an open root without following any link on the way.

#include <string_view>

namespace orvelle::mcp {

// openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS; where the kernel refuses openat2, every
// component is opened with O_NOFOLLOW instead. `relative` is "/"-separated plain names, or empty
// for the root itself. O_NOFOLLOW and O_CLOEXEC are added to `flags`. Returns the descriptor, or
// -1 with errno set.
int open_beneath(int root_fd, std::string_view relative, int flags);

}  // namespace orvelle::mcp
