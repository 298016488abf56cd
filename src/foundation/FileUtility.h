// Stateless file helpers: existence test, copy, remove and rename.
//
// copyFile is what the data-file backups rely on, so it reports every read,
// write, flush or close error as failure and never copies a file onto itself.
// A target it creates gets the source's permission bits (read, write and
// execute for user, group and others, no set-id or sticky bits), reduced by
// the process umask; an existing target keeps its own mode.
//
// Thread safety: every function is reentrant; none keeps state.
#pragma once

#include "foundation/Types.h"

class FileUtility {
public:
    FileUtility() = delete;

    // TRUE when the file system can report the path's status.
    static BOOL fileExists(const char* path);

    // Copies source to target, replacing the target's contents. FALSE when
    // failIfExists is set and the target exists, when the source cannot be
    // read or the target written, when source and target are the same file
    // (by device and inode, whatever the paths), or on any read, write, sync
    // or close error. After a failure the target may hold part of the data.
    static BOOL copyFile(const char* source, const char* target, int failIfExists);

    // Unlinks path; TRUE on success.
    static BOOL removeFile(const char* path);

    // Renames from to to; TRUE on success.
    static BOOL renameFile(const char* from, const char* to);
};
