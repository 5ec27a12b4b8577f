// HTPasswd: password files (one "user:encrypted[:full name]" record a line)
// and the encrypted form of a password: ceil(length / 8) pieces of 13
// characters, each crypt() of the whole password with one salt.
#pragma once
#include <cstdio>

#include "HTUtils.h"

// The longest user name read from a file. Names are compared whole, so a
// record whose name is longer than this matches nobody.
constexpr int PW_USER_MAX = 255;
// The longest encrypted form read from a file.
constexpr int PW_PASSWD_MAX = 52;

// Skips to the start of the next line.
void pw_skip_line(FILE* fp);

// Reads the next record into user (PW_USER_MAX + 1 bytes) and password
// (PW_PASSWD_MAX + 1 bytes): -1 at end of file, 2 for a record with a user
// name and an encrypted password, 1 for a line without password field or a
// user name too long to be read whole (such records never match).
int read_passwd_record(FILE* fp, char* user, char* password);

// The encrypted form of a password with a salt from the current time (new
// string; "" for the empty password); NULL when crypt() fails.
char* HTAA_encryptPasswd(const char* password);

// YES when the password matches the stored encrypted form.
BOOL HTAA_comparePasswd(const char* password, const char* encrypted);

// YES when the password file has a first record for the user whose stored
// form the password matches. A NULL or empty file name authenticates nobody.
BOOL HTAA_verifyPasswd(const char* username, const char* password, const char* filename);
