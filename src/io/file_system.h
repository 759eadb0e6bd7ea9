// Folders and names: what extracting a tree and keeping a journal need
// beyond streams.  Failures throw EStreamError, as the streams do.
#pragma once

#include <functional>
#include <string>
#include <vector>

// Creates the folder `path`; it must not exist yet (no link is followed).
// Throws EStreamError(Open) when it exists or cannot be created.
void MakeNewDirectory(const std::string& path);

// Creates `path` as a symbolic link to `target` (as it is: never resolved);
// `path` must not exist yet.  Throws EStreamError(Open) when it exists or
// cannot be made, and on Windows, where no link is made.
void MakeSymbolicLink(const std::string& target, const std::string& path);

// What `path` is, links not followed: a symbolic link (dangling or not) is
// a Link, a FIFO, socket or device is Other, and so is a path that cannot
// be examined.
enum class PathKind { Missing, EmptyDirectory, Directory, File, Link, Other };
PathKind PathKindOf(const std::string& path);
// The size of the regular file at `path` (a link followed), told without
// opening it; false where none is there or the size cannot be told: the
// open that must follow then says why.
bool RegularFileSize(const std::string& path, int64_t* size);
// What a line calls a thing of that kind: "a file", "a folder", "a symbolic
// link", "a FIFO, a socket or a device", "nothing".
std::string PathKindWords(PathKind kind);

// The names in the folder `path` that `wanted` accepts, "." and ".."
// aside, at most `limit` of them; nothing for a folder that cannot be listed.
std::vector<std::string> NamesInFolder(const std::string& path,
                                       const std::function<bool(const std::string&)>& wanted,
                                       size_t limit);

// Removes the file `path`.  Throws EStreamError(Io).
void RemoveFileAt(const std::string& path);

// Renames the file `from` to `to`, in one step, over whatever file `to`
// names (a link there is replaced, not followed).  Throws EStreamError(Io).
void RenameFileOver(const std::string& from, const std::string& to);

// Puts the folder's own entries (a file just created or removed in it) on
// the disk, where the platform needs that asked; throws EStreamError(Io).
void SyncDirectory(const std::string& path);

// Puts every file written in the file system that holds `path` on the
// disk, as one request, where the platform has one for a user (Linux's
// syncfs; elsewhere on POSIX, sync); on Windows, which has none, the files
// of streams opened with OpenRules::flush_later are flushed as they are
// released instead, and this does nothing.  Throws EStreamError(Io).
void SyncFileSystemOf(const std::string& path);

// True when this platform can hold `name` as one component of a path, as it
// is: not empty, not "." or "..", no separator; on Windows also none of
// < > : " | ? * or a control character, no trailing dot or blank, and no
// device name (CON, NUL, COM1 ...).
bool NameFitsPlatform(const std::string& name);

// The folder part of `path` ("." when it has none).
std::string FolderOf(const std::string& path);
// The last component of `path`, without its folder.
std::string BaseNameOf(const std::string& path);
// `path` without the extension of its last component (from its last dot).
std::string StemOf(const std::string& path);
