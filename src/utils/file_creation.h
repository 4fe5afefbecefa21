// Why a file could not be created, in words its caller can act on: the
// system's reason alone ("No such file or directory") does not say which part
// of the path is missing, and a save that names neither is no help at all.
#pragma once

#include <string>

namespace zelk::utils::files {

// A clause that completes "cannot save '<path>': " for a file at path that the
// system refused to create with errno value error: "its folder '<folder>' does
// not exist", "'<folder>' is not a folder", or "it cannot be created
// (<the system's reason>)" ("it cannot be created" when error is 0).
std::string creationFault(const std::string& path, int error);

}  // namespace zelk::utils::files
