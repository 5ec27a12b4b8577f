// HTPasswd: password files (one "user:encrypted[:full name]" record a line)
// and the encrypted form of a password: ceil(length / 8) pieces of 13
// characters, each crypt() of the whole password with one salt.
#pragma once
#include <cstdio>
#include <ctime>

#include "HTUtils.h"

// The longest user name read from a file. Names are compared whole, so a
// record whose name is longer than this matches nobody.
constexpr int PW_USER_MAX = 255;
// The longest encrypted form read from a file: any hash the system's crypt
// makes (its output buffer less the NUL).
constexpr int PW_PASSWD_MAX = 383;

// Skips to the start of the next line.
void pw_skip_line(FILE* fp);

// Reads the next record into user (PW_USER_MAX + 1 bytes) and password
// (PW_PASSWD_MAX + 1 bytes): -1 at end of file, 2 for a record with a user
// name and an encrypted password, 1 for a line without password field or a
// user name too long to be read whole (such records never match). When
// fault is given it is set to why a line that is not blank holds no record
// that can match (no ':', no user name, a field too long), else to NULL; a
// last line without ':' and without its line end is one too, though it is
// read with the end of the file (-1). When rest is given it is set to the
// file position after the ':' that ends the password field, where the text
// after it (the full name) begins, or to -1 when no ':' ends that field.
int read_passwd_record(FILE* fp, char* user, char* password, const char** fault = nullptr, long* rest = nullptr);

// What the salt of the next encrypted form is made from: two characters of
// crypt()'s salt alphabet picked by its value mod 64 and by its value div 64
// mod 64. The program that writes password files sets it just before it
// encrypts; the server never encrypts.
extern time_t HTAA_saltTime;

// The encrypted form of a password with the salt of HTAA_saltTime (new
// string; "" for the empty password); NULL when crypt() fails.
char* HTAA_encryptPasswd(const char* password);

// What checking a password against a stored form found.
enum HTPasswdCheck {
    PW_MATCH,
    PW_NO_MATCH,
    PW_UNCHECKABLE,  // the system's crypt cannot check the stored form
    PW_NO_USER,      // the file has no record of the user
    PW_NO_FILE,      // the password file cannot be opened
};

// Checks a password against a stored form. Forms of 13-character DES pieces
// follow the crypt convention above; any other form is handed whole to
// crypt() as its setting (bcrypt, SHA-256/512 crypt, yescrypt... as far as
// the system's crypt knows them), and a form crypt() refuses, or whose
// result has another shape, cannot be checked: *why (may be NULL) then
// says why.
HTPasswdCheck HTAA_checkPasswd(const char* password, const char* encrypted, const char** why);
// YES when the password matches the stored encrypted form. Only the tests
// call it: the server and the tools use HTAA_checkPasswd, which says why.
BOOL HTAA_comparePasswd(const char* password, const char* encrypted);

// The check of a password against the first record of the user in the
// password file; PW_NO_USER without such a record. A NULL or empty file
// name authenticates nobody (PW_NO_MATCH); a file that cannot be opened
// neither (PW_NO_FILE, *why saying why).
HTPasswdCheck HTAA_checkUserPasswd(const char* username, const char* password, const char* filename,
                                   const char** why);
// YES when HTAA_checkUserPasswd finds a match. Only the tests call it: the
// server uses HTAA_checkUserPasswd, which says why.
BOOL HTAA_verifyPasswd(const char* username, const char* password, const char* filename);
