// Stateless file helpers: existence test, copy, remove and rename.
//
// copyFile reports every read, write, flush or close error as failure and
// never copies a file onto itself. It writes into the target in place, so a
// failed copy may leave part of the data; the template copies, with their
// exclusive create, use it. replaceWithCopy never leaves a partial target:
// the data-file backups and their restores use it.
// A copy is never more open than its original and never writable by others:
// a target copyFile creates gets the source's permission bits (read, write
// and execute for user, group and others, no set-id or sticky bits) without
// write for others, reduced by the process umask; an existing target keeps
// its own mode less what the source does not allow.
//
// Files the daemon writes are never writable by others; private files (those
// holding passwords or communities) are not readable by others either. A
// file that replaces another takes that file's mode, less what its access
// forbids (createReplacement).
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

    // Replaces target with a copy of source as one step, the way
    // replaceFile replaces a file: the bytes go into "<target>.tmp", which is
    // synced and renamed over target, and the directory is synced. TRUE once
    // the copy is in place; on any failure (the source cannot be read, the
    // disk is full, the target cannot be replaced) FALSE, and target is
    // still the file it was, or still absent. The copy takes the mode of the
    // target it replaces (of a new shared file when there is none, see
    // createReplacement), less what the source does not allow. Copies to
    // one target must not run at once.
    static BOOL replaceWithCopy(const char* source, const char* target);

    // Unlinks path; TRUE on success.
    static BOOL removeFile(const char* path);

    // Renames from to to; TRUE on success.
    static BOOL renameFile(const char* from, const char* to);

    // Who may read a file the daemon writes; nobody else may write it.
    enum FileAccess {
        FILE_SHARED = 0,   // readable by others
        FILE_PRIVATE = 1,  // for the owner (and its group) only
    };
    // Permission bits of mode that access allows: never write for others,
    // and for a private file no access at all for others.
    static unsigned int allowedMode(unsigned int mode, FileAccess access);
    // Creates tempPath (O_EXCL: never through a name that exists) as the file
    // that will replace path: with the mode of the regular file at path less
    // what access forbids and, where permitted, its owner; without such a
    // file with the mode of a new file (0644 shared, 0600 private, less the
    // umask). The open descriptor, or -1 with errno set (nothing is left).
    static int createReplacement(const char* tempPath, const char* path, FileAccess access);

    // What replaceFile reports.
    enum ReplaceResult { REPLACED = 0, CANNOT_WRITE = 1, CANNOT_RENAME = 2 };
    // Replaces path's contents with text as one step: writes "<path>.tmp"
    // (a leftover one is removed first, never followed; see
    // createReplacement for its mode), syncs it, renames it over path and
    // syncs the directory, so the file is always either the old one or the
    // new one. Nothing is left behind on failure.
    static ReplaceResult replaceFile(const char* path, const std::string& text, FileAccess access = FILE_SHARED);
};
