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

#include <string>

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

    // What replaceFile reports.
    enum ReplaceResult { REPLACED = 0, CANNOT_WRITE = 1, CANNOT_RENAME = 2 };
    // Replaces path's contents with text as one step: writes "<path>.tmp"
    // (a leftover one is removed first, never followed), syncs it, renames it
    // over path and syncs the directory, so the file is always either the
    // old one or the new one. Nothing is left behind on failure.
    static ReplaceResult replaceFile(const char* path, const std::string& text, unsigned int mode = 0644);
};
