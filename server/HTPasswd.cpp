// HTPasswd: password files and the crypt convention.
#include "HTPasswd.h"

#include <crypt.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "HTAAFile.h"

namespace {

// The length of one DES crypt() result; a stored DES form is a whole number of these pieces.
constexpr size_t kPiece = 13;

// The 64 characters crypt() takes in a salt.
const char kSaltChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789./";

// Rounds up to whole 8-character blocks: 10 characters give (10 + 7) / 8 = 2 pieces (26
// characters), and the empty password gives 0 pieces, hence "".
size_t pieces_for(size_t length) { return (length + 7) / 8; }

// crypt() of the password, or NULL when it fails or does not give a DES
// result of 13 characters (an error result such as "*0" never matches).
const char* des_crypt(const char* password, const char* salt) {
    const char* result = crypt(password, salt);
    if (!result || strlen(result) != kPiece || result[0] == '*') return nullptr;
    return result;
}

static_assert(PW_PASSWD_MAX + 1 >= CRYPT_OUTPUT_SIZE, "room for every hash crypt() makes");
static_assert(PW_USER_MAX == 255 && PW_PASSWD_MAX == 383, "the limits the messages name");

// A stored form of whole 13-character DES pieces: salt alphabet only.
bool des_pieces(const char* encrypted, size_t length) {
    // strspn counts the leading characters found in the salt alphabet, so it equals length only
    // when every character is in it; a form holding '$' fails here and is checked as a whole
    // crypt() setting.
    return length % kPiece == 0 && strspn(encrypted, kSaltChars) == length;
}

// Equal strings of equal length, compared in a time that does not tell
// where they differ.
bool same_text(const char* a, const char* b, size_t length) {
    // OR-ing every XOR without an early exit makes each call read all length bytes.
    unsigned char differ = 0;
    for (size_t i = 0; i < length; i++) differ |= static_cast<unsigned char>(a[i] ^ b[i]);
    return differ == 0;
}

}  // namespace

// At 0 both salt indexes are 0, so the salt is two copies of the alphabet's first character.
time_t HTAA_saltTime = 0;

void pw_skip_line(FILE* fp) {
    int ch;
    while ((ch = getc(fp)) != EOF && ch != '\r' && ch != '\n') {
    }
    while (ch == '\r' || ch == '\n') ch = getc(fp);
    if (ch != EOF) ungetc(ch, fp);
}

int read_passwd_record(FILE* fp, char* user, char* password, const char** fault, long* rest) {
    const char* why = nullptr;
    // Stays -1 unless the password field is ended by a ':'.
    if (rest) *rest = -1;
    BOOL cut = NO;
    int ending = HTAAFile_getField(fp, user, PW_USER_MAX, &cut);
    int status = 2;
    // A partial last line is still reported as end of file (-1), so the caller stops reading.
    if (ending == EOF) {
        status = -1;
        if (*user) why = "no ':' after the user name";  // a last line without its line end
    } else if (ending == '\r' || ending == '\n') {
        pw_skip_line(fp);
        status = 1;
        if (*user) why = "no ':' after the user name";
    } else {
        BOOL password_cut = NO;
        if (HTAAFile_getField(fp, password, PW_PASSWD_MAX, &password_cut) == ':' && rest) *rest = ftell(fp);
        pw_skip_line(fp);
        // A cut user name gives status 1 so it can never be compared; an empty name or a cut
        // password still gives status 2, with only the fault set.
        if (cut) {
            HTTrace(HT_TRACE_ALL, "Password.... user name longer than %d characters ignored\n", PW_USER_MAX);
            why = "a user name longer than 255 characters";
            status = 1;
        } else if (!*user) {
            why = "no user name before the ':'";
        } else if (password_cut) {
            why = "an encrypted password longer than 383 characters";
        }
    }
    if (fault) *fault = why;
    return status;
}

char* HTAA_encryptPasswd(const char* password) {
    if (!password) return nullptr;
    size_t pieces = pieces_for(strlen(password));
    char* result =
        static_cast<char*>(HTMalloc(kPiece * pieces + 1, "HTPasswd", "HTAA_encryptPasswd"));
    result[0] = '\0';
    unsigned long when = static_cast<unsigned long>(HTAA_saltTime);
    // The salt takes the value's two lowest base-64 digits: 197 gives index 197 % 64 = 5, then 197
    // / 64 = 3.
    char salt[3] = {kSaltChars[when % 64], kSaltChars[(when / 64) % 64], '\0'};
    // Each pass calls crypt() with the same password and salt, so every piece holds the same 13
    // characters.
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

HTPasswdCheck HTAA_checkPasswd(const char* password, const char* encrypted, const char** why) {
    if (why) *why = nullptr;
    if (!password || !encrypted) return PW_NO_MATCH;
    size_t stored = strlen(encrypted);
    HTPasswdCheck check = PW_NO_MATCH;
    const char* problem = nullptr;
    if (stored == 0) {
        check = *password == '\0' ? PW_MATCH : PW_NO_MATCH;
    } else if (des_pieces(encrypted, stored)) {
        // A stored form longer than the password's own piece count cannot match. With 26 stored
        // characters, a password of 8 characters or fewer gives 13 < 26 and stays PW_NO_MATCH.
        if (kPiece * pieces_for(strlen(password)) >= stored) {
            // The salt is the first two characters of the stored form.
            char salt[3] = {encrypted[0], encrypted[1], '\0'};
            const char* piece = des_crypt(password, salt);
            if (!piece) problem = "the system's crypt makes no DES hashes";
            bool match = piece != nullptr;
            // Every stored piece is compared against the one computed piece, because encryption
            // repeats the same piece.
            for (size_t at = 0; match && at < stored; at += kPiece) match = same_text(encrypted + at, piece, kPiece);
            if (match) check = PW_MATCH;
        }
    } else {
        // The whole stored hash is the setting: its method, parameters and
        // salt; the result of the right password is the stored hash itself.
        const char* result = crypt(password, encrypted);
        // A result starting with '*' is how crypt() reports a setting it refuses.
        if (!result || result[0] == '*')
            problem = "the system's crypt does not know its kind of hash";
        else if (strlen(result) != stored)
            problem = "it is no hash that the system's crypt makes";
        else if (same_text(result, encrypted, stored))
            check = PW_MATCH;
    }
    // A problem outranks the comparison, so the caller learns why nothing was checked.
    if (problem) {
        check = PW_UNCHECKABLE;
        if (why) *why = problem;
    }
    HTTrace(HT_TRACE_ALL, "Password.... %s\n",
            check == PW_MATCH ? "-OK-" : check == PW_NO_MATCH ? "-INCORRECT-" : "-CANNOT BE CHECKED-");
    return check;
}

BOOL HTAA_comparePasswd(const char* password, const char* encrypted) {
    return HTAA_checkPasswd(password, encrypted, nullptr) == PW_MATCH;
}

HTPasswdCheck HTAA_checkUserPasswd(const char* username, const char* password, const char* filename,
                                   const char** why) {
    if (why) *why = nullptr;
    if (!filename || !*filename) {
        HTTrace(HT_TRACE_ALL, "ERROR....... No password file given: nobody is authenticated\n");
        return PW_NO_MATCH;
    }
    // The 'e' mode flag opens the file close-on-exec.
    FILE* fp = fopen(filename, "re");
    if (!fp) {
        if (why) *why = strerror(errno);
        HTTrace(HT_TRACE_ALL, "ERROR....... Unable to open password file \"%s\"\n", filename);
        return PW_NO_FILE;
    }
    char user[PW_USER_MAX + 1];
    char stored[PW_PASSWD_MAX + 1];
    HTPasswdCheck check = PW_NO_USER;
    int status;
    // A NULL user name skips the loop and gives PW_NO_USER; status 1 records are passed over.
    while (username && (status = read_passwd_record(fp, user, stored)) != -1) {
        if (status != 2 || strcmp(user, username) != 0) continue;
        // Only the first record of the user decides the result, through the break below.
        check = PW_NO_MATCH;
        // An empty stored form matches only an empty password; a NULL password never matches.
        if (!*stored)
            check = password && !*password ? PW_MATCH : PW_NO_MATCH;
        else if (password)
            check = HTAA_checkPasswd(password, stored, why);
        break;
    }
    fclose(fp);
    HTTrace(HT_TRACE_ALL, "%s... password for %s\n", check == PW_MATCH ? "Correct.." : "INCORRECT",
            username ? username : "-null-");
    return check;
}

BOOL HTAA_verifyPasswd(const char* username, const char* password, const char* filename) {
    return HTAA_checkUserPasswd(username, password, filename, nullptr) == PW_MATCH;
}
