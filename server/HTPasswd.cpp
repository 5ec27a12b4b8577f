// HTPasswd: password files and the crypt convention.
#include "HTPasswd.h"

#include <crypt.h>

#include <cstring>
#include <ctime>

#include "HTAAFile.h"

namespace {

constexpr size_t kPiece = 13;

// The 64 characters crypt() takes in a salt.
const char kSaltChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789./";

size_t pieces_for(size_t length) { return (length + 7) / 8; }

// crypt() of the password, or NULL when it fails or does not give a DES
// result of 13 characters (an error result such as "*0" never matches).
const char* des_crypt(const char* password, const char* salt) {
    const char* result = crypt(password, salt);
    if (!result || strlen(result) != kPiece || result[0] == '*') return nullptr;
    return result;
}

}  // namespace

void pw_skip_line(FILE* fp) {
    int ch;
    while ((ch = getc(fp)) != EOF && ch != '\r' && ch != '\n') {
    }
    while (ch == '\r' || ch == '\n') ch = getc(fp);
    if (ch != EOF) ungetc(ch, fp);
}

int read_passwd_record(FILE* fp, char* user, char* password) {
    BOOL cut = NO;
    int ending = HTAAFile_getField(fp, user, PW_USER_MAX, &cut);
    if (ending == EOF) return -1;
    if (ending == '\r' || ending == '\n') {
        pw_skip_line(fp);
        return 1;
    }
    HTAAFile_getField(fp, password, PW_PASSWD_MAX);
    pw_skip_line(fp);
    if (cut) {
        HTTrace(HT_TRACE_ALL, "Password.... user name longer than %d characters ignored\n",
                PW_USER_MAX);
        return 1;
    }
    return 2;
}

char* HTAA_encryptPasswd(const char* password) {
    if (!password) return nullptr;
    size_t pieces = pieces_for(strlen(password));
    char* result =
        static_cast<char*>(HTMalloc(kPiece * pieces + 1, "HTPasswd", "HTAA_encryptPasswd"));
    result[0] = '\0';
    time_t t = time(nullptr);
    unsigned long when = static_cast<unsigned long>(t);
    char salt[3] = {kSaltChars[when % 64], kSaltChars[(when / 64) % 64], '\0'};
    for (size_t i = 0; i < pieces; i++) {
        const char* piece = des_crypt(password, salt);
        if (!piece) {
            ::free(result);
            return nullptr;
        }
        strcat(result, piece);
    }
    return result;
}

BOOL HTAA_comparePasswd(const char* password, const char* encrypted) {
    if (!password || !encrypted) return NO;
    size_t stored = strlen(encrypted);
    BOOL match = NO;
    if (stored == 0) {
        match = *password == '\0';
    } else if (stored % kPiece == 0 && kPiece * pieces_for(strlen(password)) >= stored) {
        char salt[3] = {encrypted[0], encrypted[1], '\0'};
        const char* piece = des_crypt(password, salt);
        match = piece != nullptr;
        for (size_t at = 0; match && at < stored; at += kPiece)
            match = strncmp(encrypted + at, piece, kPiece) == 0;
    }
    HTTrace(HT_TRACE_ALL, "Password.... %s\n", match ? "-OK-" : "-INCORRECT-");
    return match;
}

BOOL HTAA_verifyPasswd(const char* username, const char* password, const char* filename) {
    if (!filename || !*filename) {
        HTTrace(HT_TRACE_ALL, "ERROR....... No password file given: nobody is authenticated\n");
        return NO;
    }
    FILE* fp = fopen(filename, "r");
    if (!fp) {
        HTTrace(HT_TRACE_ALL, "ERROR....... Unable to open password file \"%s\"\n", filename);
        return NO;
    }
    char user[PW_USER_MAX + 1];
    char stored[PW_PASSWD_MAX + 1];
    BOOL match = NO;
    int status;
    while (username && (status = read_passwd_record(fp, user, stored)) != -1) {
        if (status != 2 || strcmp(user, username) != 0) continue;
        if (!*stored)
            match = password && !*password;
        else
            match = password && HTAA_comparePasswd(password, stored);
        break;
    }
    fclose(fp);
    HTTrace(HT_TRACE_ALL, "%s... password for %s\n", match ? "Correct.." : "INCORRECT",
            username ? username : "-null-");
    return match;
}
