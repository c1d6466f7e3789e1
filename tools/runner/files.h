// The runner's files: the inputs it reads at start and the outputs it
// keeps in place while it runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <json/value.h>

namespace runner {

// The setting object in the JSON file at `path` (strict JSON, an object);
// an empty object when `path` is empty. Throws StartError naming the file
// and what is wrong.
Json::Value ReadSetting(const std::string& path);

// The bytes of the file at `path`, none when `path` is empty. Throws
// StartError, its text starting with `what`, when it cannot be read.
std::vector<std::uint8_t> ReadInput(const std::string& what, const std::string& path);

// Makes a new, empty file named `path`, then `infix`, then six characters
// that make a name no file has (mkstemp), in `path`'s directory, open for
// writing and close-on-exec, with the mode a created file gets (0666 less
// the umask). Returns its descriptor and sets *name; or -1 with errno set.
int MakeTemporary(const std::string& path, const char* infix, std::string* name);

// Writes all `size` bytes at `data` to `fd`, going on after a short write.
// Returns false, with errno set, when a write fails.
bool WriteAll(int fd, const void* data, std::size_t size);

// The infix of WriteWholeFile's temporary names.
constexpr const char* kWholeFileInfix = ".tmp.";

// Replaces `path` with `size` bytes at `data` in one step, so a reader never
// sees half of it: they are written to a new temporary file (MakeTemporary,
// infix kWholeFileInfix), which is renamed to `path`. A symlink at `path` is
// replaced, never written through. Returns false, with *error set to one
// line naming `path` and the system's cause, when it cannot; the temporary
// file is gone then.
bool WriteWholeFile(const std::string& path, const std::uint8_t* data, std::size_t size,
                    std::string* error);

// Makes the output directory `dir` unless it exists. Throws StartError when
// it cannot be made or is not a directory.
void MakeOutDir(const std::string& dir);

// Takes the lock that keeps a second runner off the output directory `dir`,
// or off the history file `path`: an exclusive flock() on `fd`, which the
// kernel drops when the process ends however it ends. Throws StartError
// saying that `what` is in use when another process holds the lock.
void LockOrRefuse(int fd, const std::string& what);

// Removes the temporary files of `path` that a runner killed before it could
// rename or remove them left in `path`'s directory: the names of `path`,
// one of `infixes` and six characters, as MakeTemporary makes them. Only
// for a directory this runner holds the lock of (LockOutDir), so that no
// other runner's temporary file is touched. Returns how many it removed.
int RemoveStaleTemporaries(const std::string& path, const std::vector<const char*>& infixes);

// Opens the directory `dir` (close-on-exec) and locks it with LockOrRefuse,
// for the rest of the process. Throws StartError when it cannot.
void LockOutDir(const std::string& dir);

}  // namespace runner
