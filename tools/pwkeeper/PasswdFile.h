// PasswdFile: how pwkeeper edits a password file safely: the names it takes,
// the records found as the server reads them, the lock of an editing run,
// the temporary file and the final step that keeps the old file as the
// backup and puts the new one in its place, so that the password file
// always exists.
#pragma once
#include <sys/types.h>

#include <cstdio>
#include <functional>
#include <string>

#include "HTUtils.h"

// The longest record written, its newline included.
constexpr size_t PW_RECORD_MAX = 199;

// YES when a user name written as the first field of a record is read back
// by the server's reader as that very name: not empty, no ':', CR or LF, no
// blank or tab at either end, at most PW_USER_MAX characters.
BOOL pw_user_name_ok(const char* name);
// YES when a text (the real name) holds no CR or LF.
BOOL pw_text_ok(const char* text);

// Reads the rest of an open file into *data. false on a read error (errno
// set).
bool pw_read_all(FILE* fp, std::string* data);

// Where the record of a user stands in a password file's bytes.
struct PwRecordPlace {
    bool found = false;
    size_t start = 0;     // its first byte, the first of its line
    size_t rest = 0;      // its text after the password field (the real name): after the ':'
                          // that ends that field, or text_end when none does
    size_t text_end = 0;  // the end of its line's text: its line end, or the end of the data
    size_t end = 0;       // after its line end (one LF, CR LF or CR)
};

// Reads the bytes of a password file record by record with the server's
// reader and finds the record the server takes for user: the first with a
// password field whose name is user. Every line that holds no record that
// can match is told to unusable (when given) with its number (lines counted
// by LF) and why. false (errno set) when the bytes cannot be read.
bool pw_find_record(const std::string& data, const char* user, PwRecordPlace* place,
                    const std::function<void(long line, const char* why)>& unusable = nullptr);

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
