// PasswdFile: how pwkeeper edits a password file safely: the names it takes,
// whole-line reading, the lock of an editing run, the temporary file and the
// final step that keeps the old file as the backup and puts the new one in
// its place, so that the password file always exists.
#pragma once
#include <sys/types.h>

#include <cstdio>
#include <functional>
#include <string>

#include "HTUtils.h"

// The longest user name the server compares.
constexpr size_t PW_USER_NAME_MAX = 16;
// The longest record written, its newline included.
constexpr size_t PW_RECORD_MAX = 199;

// YES when a user name can be written as the first field of a record: no
// ':', CR or LF, and at most PW_USER_NAME_MAX characters.
BOOL pw_user_name_ok(const char* name);
// YES when a text (the real name) holds no CR or LF.
BOOL pw_text_ok(const char* text);

// Reads the next whole line, its newline included when it has one, whatever
// its length. false at the end of the file or on a read error (see ferror).
bool pw_read_line(FILE* fp, std::string* line);

// The file that an edit of the password file named pwfile replaces: the name
// itself, or, when it is a symbolic link, the file its links lead to (a
// relative link taken from the link's own directory), so that the link stays
// and the file it names gets the new contents. Empty, with errno set, when
// the links cannot be followed (a loop, a link that cannot be read).
std::string pw_edited_file(const char* pwfile);

// Locks the password file for the whole editing run, waiting for a run that
// holds it, and returns a descriptor open for reading on the file the name
// names once the lock is had: a run that replaced the file while this one
// waited is followed to the new file, so that every run reads what the last
// one wrote. Before it waits it calls waiting (when given), once.
// The directory needs no read permission, and the open never waits (for a
// FIFO put in the file's place). The descriptor (keep it open while
// the run lasts), -1 when the file cannot be opened, -2 when it cannot be
// locked (errno set).
int pw_lock_file(const char* pwfile, const std::function<void()>& waiting = nullptr);

// Removes an old temporary file (a symbolic link itself, never what it
// points to) and creates a new one, exclusively and without following links,
// with exactly the permission bits mode. NULL on failure, errno set.
FILE* pw_create_temp(const char* tmpname, mode_t mode);

// Gives the open file this owner and group where it has others, so that the
// file that takes the password file's place is still the server's to read.
// false (errno set) when that is not allowed.
bool pw_give_owner(FILE* fp, uid_t owner, gid_t group);

enum PwInstallResult {
    PW_INSTALLED = 0,           // the backup holds the old file, the new file stands
    PW_BACKUP_NOT_REMOVED = 1,  // an old backup could not be removed
    PW_BACKUP_NOT_MADE = 2,     // neither a hard link nor a copy could be made
    PW_NOT_REPLACED = 3         // the temporary file could not be renamed
};

// Keeps the password file as bakname (a hard link, or a copy with the
// permission bits mode where no link can be made) and then renames tmpname
// over it; the directory is synced after the rename where it can be opened,
// so that a crash leaves one whole file under the name. On failure the
// password file is unchanged.
PwInstallResult pw_install(const char* pwfile, const char* tmpname, const char* bakname,
                           mode_t mode);
