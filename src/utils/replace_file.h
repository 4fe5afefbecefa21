// Saving a file without ever leaving a damaged one behind: the new content is
// written to a temporary file beside the target and renamed over it only once
// it is complete, so the target holds either its previous content or all of
// the new one, never a truncated mix.
#pragma once

#include <functional>
#include <ostream>
#include <string>

namespace zelk::utils::files {

// What the entry at path is when it exists and is not a regular file ("a
// symbolic link", "a directory", "a named pipe (FIFO)", "a character device",
// "a block device", "a socket", "a special file"); empty for a regular file or
// no entry. Links are not followed.
std::string nonRegularKind(const std::string& path);

// Throws std::runtime_error "<caller>: '<path>' exists and is <kind>, not a
// regular file; only a regular file is replaced by a save, so it was left as
// it was. Choose another path or remove it first." unless nonRegularKind(path)
// is empty. Every routine that writes a file the user names calls it first.
void requireReplaceable(const std::string& path, const std::string& caller);

// Refuses a path that requireReplaceable refuses, and a file that a live
// matrix, selector or solver of this process maps (links followed, by
// memmap::requireNotMappedHere: "<caller>: the file '<path>' is mapped by a
// live matrix, selector or solver of this process; replacing it would leave
// that mapping on the old data, and its writes would never reach the file.
// Release the other handle first or use another path."), then creates a uniquely
// named temporary file (a name of fixed length) in path's directory, lets write fill
// it (as a binary stream), flushes and closes it, and renames it to path.
// Throws InvalidFile(open_failure + ": " + fault + ".", fault) when the
// temporary file cannot be created, fault saying why (creationFault of
// utils/file_creation.h: a missing folder, for instance). When write throws, the stream
// fails or the rename fails, the temporary file is removed, path is left as it
// was and the exception propagates (stream and rename failures as
// std::runtime_error beginning with caller + ": ").
void replaceFile(const std::string& path, const std::function<void(std::ostream&)>& write,
                 const std::string& open_failure, const std::string& caller);

// The same for a writer that needs a path rather than a stream (a file it
// maps, for instance): fill creates and completes the file at the temporary
// path it is given, which is then renamed to path. Refusals and failures as
// for replaceFile.
void replaceFileAt(const std::string& path, const std::function<void(const std::string&)>& fill,
                   const std::string& caller);

}  // namespace zelk::utils::files
