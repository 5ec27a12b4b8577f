// HTFTPControl: the FTP client's control connection: the login read from
// an address, the commands, the reader of replies, the login dialogue, the
// server type, and closing the connection.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "HTChunk.h"
#include "HTError.h"
#include "HTFTP.h"
#include "HTFTPInternal.h"
#include "HTFile.h"
#include "HTFormat.h"
#include "HTHostHooks.h"
#include "HTList.h"
#include "HTParse.h"
#include "HTString.h"

using namespace ftp_internal;

// The previous login attempt, shared by every control connection. HTFTP_login writes it after each
// attempt, whether it succeeded or failed. HTFTP_get_connection reuses its user and password when
// an address names no user but has the same host and port.
HTFTPUser HTFTPLastUser = {nullptr, nullptr, nullptr, 0};
// Used only when there is neither a mail address nor a USER environment variable.
// HTFTP_get_connection appends "@" to it.
const char* HTFTPAnonymousPassword = "guestme";

namespace {

// Indexed by server type plus one, so FTP_UNKNOWN (-1) gives "UNKNOWN" and FTP_WINNT (9) gives
// "WINDOWS NT". The order must follow HTFTPServerType.
const char* const kTypeNames[11] = {"UNKNOWN", "GENERIC", "MACHTEN", "UNIX",    "VMS",       "CMS",
                                    "DCTS",    "TCPC",    "MACFTPD", "NCSA",    "WINDOWS NT"};

// Creates the chunk on first use, so a NULL slot such as a fresh connection's reply can be passed.
// The text is terminated so that ->data reads as a C string.
void set_chunk(HTChunk** chunk, const std::string& text) {
    if (!*chunk) *chunk = HTChunkCreate(128);
    HTChunkClear(*chunk);
    HTChunkPuts(*chunk, text.c_str());
    HTChunkTerminate(*chunk);
}

// The reply code that begins a line of a reply: exactly three digits making
// 100-599, then a blank, a '-' or the end of the line (*after, NUL for the
// end); -1 for anything else.
int line_code(const char* line, char* after = nullptr) {
    long long code;
    // strnlen stops a short line from being read past its end. Three characters count as a code
    // only when they read as a decimal in 100..599, so "099 " gives -1.
    if (strnlen(line, 3) < 3 || !HTReadDecimalSpan(line, 3, 100, 599, &code)) return -1;
    // A pointer into joined reply text may land on "226\n…"; the newline then counts as the end of
    // the line.
    const char next = line[3] == '\n' ? '\0' : line[3];
    // So "2345" and "200x" are no code, while "200", "200 OK" and "200-more" are.
    if (next != '\0' && next != ' ' && next != '-') return -1;
    if (after) *after = next;
    return static_cast<int>(code);
}

void free_user(HTFTPUser* user) {
    if (!user) return;
    free(user->host);
    free(user->user);
    free(user->password);
    free(user);
}

}  // namespace

namespace ftp_internal {

// Gives "" for a missing chunk or missing data, so callers can search the text without null
// checks.
std::string text_of(const HTChunk* chunk) { return chunk && chunk->data ? chunk->data : ""; }

int reply_code(const HTChunk* chunk) { return chunk && chunk->data ? line_code(chunk->data) : -1; }

// The guard frees the target string after it has been copied into the returned std::string.
std::string server_path(const HTAddress* parsed) {
    HTOwnedString target(HTAddress_target(parsed));
    return target.get();
}

}  // namespace ftp_internal

// Values outside -1..9 give "?" rather than reading past kTypeNames.
const char* HTFTPServerTypeName(int type) { return type >= -1 && type <= 9 ? kTypeNames[type + 1] : "?"; }

// ---------------------------------------------------------------------------
// Addresses

namespace {

// User, password, host and port of a parsed address, as HTFTP_parse_login
// gives them.
int login_of(const HTAddress* parsed, char** user, char** password, char** host, unsigned short* port) {
    *user = *password = *host = nullptr;
    *port = 21;
    // A failed parse, or a missing or empty host, gives -1 with every output already cleared and
    // the port left at 21.
    if (!parsed || !parsed->host || !*parsed->host) return -1;
    std::string name = parsed->user ? parsed->user : "";
    std::string secret = parsed->password ? parsed->password : "";
    const bool has_secret = parsed->password != nullptr;
    // unescape_clean decodes the escapes and fails on CR, LF or NUL, which could split a USER or
    // PASS line. The outputs are still NULL when it fails.
    if (!unescape_clean(name) || (has_secret && !unescape_clean(secret))) return -1;
    *port = static_cast<unsigned short>(HTAddress_port(parsed));
    // Without a user name, any password in the address is dropped, and the connection falls back
    // to the last login or to anonymous.
    if (!name.empty()) {
        *user = copy_of(name, "HTFTP_init_con");
        if (has_secret) *password = copy_of(secret, "HTFTP_init_con");
    }
    *host = copy_of(parsed->host, "HTFTP_init_con");
    return 0;
}

// A name the rules judged names a directory when it ends with '/'.
BOOL names_directory(const char* name) {
    const size_t length = strlen(name);
    // An empty name also counts as a directory.
    return length == 0 || name[length - 1] == '/' ? YES : NO;
}

}  // namespace

char* HTFTP_askedName(const char* url, BOOL* directory, const char** why) {
    const char* ignored = nullptr;
    // When the caller passes no slot, the reasons go to a local and are dropped.
    if (!why) why = &ignored;
    *why = "the text is no ftp address";
    *directory = NO;
    HTAddress* parsed = HTAddress_new(url, why);
    // Only the "ftp" scheme passes. HTAddress_new or HTAddress_name may replace the default
    // reason. HTAddress_delete also receives a NULL parse.
    char* name = parsed && strcmp(parsed->access, "ftp") == 0 ? HTAddress_name(parsed, why) : nullptr;
    HTAddress_delete(parsed);
    // On success the reason is cleared, so a stale message cannot be mistaken for an error.
    if (name) {
        *why = nullptr;
        *directory = names_directory(name);
    }
    return name;
}

int HTFTP_parse_login(const char* url, char** user, char** password, char** host, unsigned short* port) {
    HTAddress* parsed = HTAddress_new(url, nullptr);
    int result = login_of(parsed, user, password, host, port);
    HTAddress_delete(parsed);
    return result;
}

char* HTFTP_get_datatype(const char* parameter) {
    // An absent or empty ";type=" value means that no TYPE command is sent.
    if (!parameter || !*parameter) return nullptr;
    std::string value = parameter;
    // A value that fails the escape check, or decodes to nothing, counts as absent.
    if (!unescape_clean(value) || value.empty()) return nullptr;
    char letter = HTAsciiUpper(value[0]);
    std::string type(1, letter);
    // For 'L', up to three following characters are kept as the byte size, so "l8" gives "L 8".
    // For 'A' or 'E', the second letter becomes the format control, so "an" gives "A N". Any other
    // letter stands alone, so "i" gives "I".
    if (letter == 'L') {
        type += ' ';
        type.append(value, 1, 3);
    } else if (letter == 'A' || letter == 'E') {
        type += ' ';
        if (value.size() > 1) type += HTAsciiUpper(value[1]);
    }
    HTTrace(HT_TRACE_PROT, "FTP......... Datatype found: `%s'\n", shown(type).c_str());
    return copy_of(type, "HTFTP_get_datatype");
}

// ---------------------------------------------------------------------------
// The control connection

HTFTPDataCon* HTFTP_new_data_con(HTRequest* request, const char* url) {
    // The one decision of file or directory, on the name the rules judged:
    // an escaped '/' at its end ("secret.txt%2F") names a directory, as a
    // written one does.
    BOOL directory = NO;
    const char* why = nullptr;
    // HTFTP_askedName decides once whether this is a file or a directory, and gives the decoded
    // name.
    HTOwnedString path(HTFTP_askedName(url, &directory, &why));
    if (!path) {
        // why holds the reason HTFTP_askedName left, and it goes into the error stack with its
        // length.
        HTErrorAdd(request, HTSev_Fatal, NO, HTErr_BadRequest, why, static_cast<int>(strlen(why)), "HTFTP");
        return nullptr;
    }
    const std::vector<std::string> segments = segments_of(path.get());
    // The test runs on decoded segments, so an escaped ".." segment is refused as Forbidden, just
    // as a written one is.
    if (std::find(segments.begin(), segments.end(), "..") != segments.end()) {
        std::string text = shown_address(url);
        HTErrorAdd(request, HTSev_Fatal, NO, HTErr_Forbidden, text.c_str(), static_cast<int>(text.size()),
                   "HTFTP_get_connection");
        return nullptr;
    }
    // Zeroed, so format, datatype, data_address and ctrl start NULL and passive starts 0. The
    // socket is set to -1 because 0 is a valid descriptor.
    auto* data = static_cast<HTFTPDataCon*>(HTCalloc(sizeof(HTFTPDataCon), kModule, "HTFTP_get_ctrl_con"));
    data->net.socket = -1;
    data->net.request = request;
    // The record becomes the request's connection at once. Callers that fail after this point must
    // clear request->connection, as HTFTP_get_connection does.
    request->connection = &data->net;
    data->directory = directory;
    // Only a file gets a TYPE argument and a content type; a directory keeps format NULL.
    if (!directory) {
        HTAddress* parsed = HTAddress_new(url, nullptr);
        // An explicit ";type=" takes precedence over the guess below.
        data->datatype = HTFTP_get_datatype(parsed ? parsed->type : nullptr);
        HTAddress_delete(parsed);
        HTAtom* encoding = nullptr;
        // Content type, encoding and language are guessed from the name; encoding and language go
        // into the request.
        data->format = HTFileFormat(path.get(), &encoding, &request->content_language);
        request->content_encoding = encoding;
        const char* name = HTAtom_name(encoding);
        // Without an explicit type, binary "I" is chosen unless the guessed encoding is "7bit" or
        // "8bit". In that case datatype stays NULL and no TYPE command is sent.
        if (!data->datatype && !(name && (!strcmp(name, "8bit") || !strcmp(name, "7bit")))) {
            data->datatype = copy_of("I", "HTFTP_get_ctrl_con");
            HTTrace(HT_TRACE_PROT, "FTP......... Binary data mode\n");
        }
    }
    return data;
}

HTFTPCtrlCon* HTFTP_get_connection(HTRequest* request, const char* url) {
    if (!url || !*url) {
        HTTrace(HT_TRACE_PROT, "HTFTP_get_connection: Bad server address!\n");
        return nullptr;
    }
    // The one parse of the address: login, host and port.
    HTAddress* parsed = HTAddress_new(url, nullptr);
    char *user, *password, *host;
    unsigned short port;
    // login_of turns a failed parse into -1, so a malformed address lands in the refusal below.
    const int login = login_of(parsed, &user, &password, &host, &port);
    HTAddress_delete(parsed);
    if (login != 0) {
        refuse_text(request, "FTP user, password or port");
        request->connection = nullptr;
        return nullptr;
    }
    // From here on, guards own the strings, so each early return frees them. release() hands them
    // over to con->user.
    HTOwnedString user_owned(user), password_owned(password), host_owned(host);
    // This parses the address a second time for the name and type. On failure it has already added
    // its error to the request.
    HTFTPDataCon* data = HTFTP_new_data_con(request, url);
    if (!data) {
        request->connection = nullptr;
        return nullptr;
    }

    // Zeroed, so welcome, reply, unix_listing and state start empty. location starts as "" rather
    // than NULL, meaning the login directory.
    auto* con = static_cast<HTFTPCtrlCon*>(HTCalloc(sizeof(HTFTPCtrlCon), kModule, "HTFTP_init_con"));
    con->net.socket = -1;
    con->net.request = request;
    con->port = port;
    con->location = copy_of("", "HTFTP_init_con");
    con->server_type = FTP_UNKNOWN;
    con->type_unsure = YES;
    con->data_cons = HTList_new();
    // The list and the back pointer link the two records. HTFTP_abort_ctrl_con walks this list,
    // and HTFTP_close_ctrl_con waits until the list is empty.
    HTList_addObject(con->data_cons, data);
    data->ctrl = con;

    con->user = static_cast<HTFTPUser*>(HTCalloc(sizeof(HTFTPUser), kModule, "HTFTP_init_con"));
    con->user->host = host_owned.release();
    con->user->port = port;
    // A user from the address brings its password, which may be NULL; HTFTP_login then prompts for
    // it.
    if (user_owned) {
        con->user->user = user_owned.release();
        con->user->password = password_owned.release();
    } else if (HTFTPLastUser.host && HTFTPLastUser.user && !strcmp(HTFTPLastUser.host, con->user->host) &&
               HTFTPLastUser.port == port) {
        // The previous login attempt on this very server.
        con->user->user = HTStrDup(HTFTPLastUser.user, kModule, "HTFTP_init_con");
        // The saved password goes with the saved user, so a repeat login on the same host and port
        // asks nothing.
        con->user->password = HTStrDup(HTFTPLastUser.password, kModule, "HTFTP_init_con");
    } else {
        con->user->user = copy_of("anonymous", "HTFTP_init_con");
        const char* mail = HTGetMailAddress();
        const char* login = getenv("USER");
        // Anonymous password order: the mail address as it is, else "$USER@" (USER=ann gives
        // "ann@"), else HTFTPAnonymousPassword plus "@".
        std::string secret = mail ? mail : (login ? std::string(login) + "@" : std::string(HTFTPAnonymousPassword) + "@");
        con->user->password = copy_of(secret, "HTFTP_init_con");
    }

    // The address holds only the host; the port is passed separately.
    std::string server = std::string("ftp://") + con->user->host + "/";
    if (HTDoConnect(&con->net, server.c_str(), port, nullptr, NO) < 0) {
        HTTrace(HT_TRACE_PROT, "HTFTP_init_con: Connection not established!\n");
        // The abort path also closes the data record already in the list and frees con.
        HTFTP_abort_ctrl_con(con);
        request->connection = nullptr;
        return nullptr;
    }
    // HTFTP_get_response reads only through this buffer and refuses a connection that lacks one.
    con->net.input = HTInputSocket_new(con->net.socket);
    HTTrace(HT_TRACE_PROT, "FTP......... Control connected, socket %d\n", con->net.socket);
    return con;
}

int HTFTP_send_cmd(HTFTPCtrlCon* con, const char* cmd, const char* pars) {
    // Fails with no entry in the request's error stack, unlike the refusals below.
    if (!con || con->net.socket < 0 || !cmd) {
        HTTrace(HT_TRACE_PROT, "HTFTP_send_cmd: Invalid socket\n");
        return -1;
    }
    // The check runs before anything is written, so a refused argument never reaches the server.
    if (pars && strpbrk(pars, "\r\n")) {
        std::string what = std::string("Argument of FTP command ") + cmd;
        refuse_text(con->net.request, what.c_str());
        return -1;
    }
    std::string line = cmd;
    if (pars && *pars) {
        // The control connection speaks Telnet: a byte 255 of the argument
        // goes as IAC IAC, so that no server reads it as a command.
        line += ' ';
        for (const char* p = pars; *p; ++p) {
            line += *p;
            // For example, "a\xFFb" goes out as "a\xFF\xFFb".
            if (static_cast<unsigned char>(*p) == 0xFF) line += *p;
        }
    }
    line += "\r\n";
    // PASS and ACCT arguments are masked in traces; the command name is compared without regard to
    // case.
    if (!HTStrCaseComp(cmd, "PASS") || !HTStrCaseComp(cmd, "ACCT"))
        HTTrace(HT_TRACE_PROT, "FTP Tx...... %s ********\n", cmd);
    else
        HTTrace(HT_TRACE_PROT, "FTP Tx...... %s\n", shown(line.substr(0, line.size() - 2)).c_str());
    size_t done = 0;
    while (done < line.size()) {
        // send may write only part of the line, so the loop sends the rest and retries after
        // EINTR. MSG_NOSIGNAL turns a closed peer into -1 with a NETWRITE error instead of
        // SIGPIPE.
        ssize_t n = send(con->net.socket, line.data() + done, line.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            HTTrace(HT_TRACE_PROT, "FTP......... Error sending command\n");
            HTErrorSys(con->net.request, HTSev_Fatal, NO, "NETWRITE");
            return -1;
        }
        done += static_cast<size_t>(n);
    }
    return 0;
}

// Reads byte by byte. A reply is one line, or a multi-line reply opened by "ddd-" and ended by the
// first later line with the same code and a blank.
int HTFTP_get_response(HTFTPCtrlCon* con, HTChunk** reply) {
    if (!con || !con->net.input) {
        HTTrace(HT_TRACE_PROT, "FTP Rx...... No response?\n");
        return -1;
    }
    std::string text;
    size_t line_start = 0;
    int code = -1;
    for (;;) {
        int c = HTInputSocket_getCharacter(con->net.input);
        // End of input or a read error drops everything read so far.
        if (c < 0) {
            HTTrace(HT_TRACE_PROT, "FTP Rx...... No response?\n");
            return -1;
        }
        if (c != '\n') {
            // The bound covers the whole reply, not a single line. CR bytes are kept in the text.
            if (text.size() >= HTFTP_MAX_TEXT) {
                HTTrace(HT_TRACE_PROT, "FTP Rx...... Reply too long\n");
                return -1;
            }
            text += static_cast<char>(c);
            continue;
        }
        char after = '\0';
        const int this_code = line_code(text.c_str() + line_start, &after);
        if (line_start == 0) {
            // The first line needs ' ' or '-' after its code; a bare "220" is refused because
            // after is NUL.
            if (this_code < 0 || after == '\0') {
                HTTrace(HT_TRACE_PROT, "FTP Rx...... `%s' - no code found?\n", shown(text).c_str());
                return -1;
            }
            code = this_code;
            if (after != '-') break;
        } else if (this_code == code && after == ' ') {
            break;
        }
        // Lines are joined with '\n', and line_start marks where the next line begins so that only
        // that line is tested. The final newline is not stored.
        text += '\n';
        line_start = text.size();
    }
    HTTrace(HT_TRACE_PROT, "FTP Rx...... %s\n", shown(text).c_str());
    // The reply slot changes only on success; a failed read leaves the previous reply in place.
    if (reply) set_chunk(reply, text);
    return code;
}

// Turns "550-First\n550 Second" into "First Second". The code is stripped from the first line and
// from each later line with the same code, leaving a blank in its place. Other newlines are
// dropped.
void HTFTP_error_text(HTChunk** reply) {
    if (!reply || !*reply || !(*reply)->data) {
        HTTrace(HT_TRACE_PROT, "FTP......... No error message?\n");
        return;
    }
    const char* s = (*reply)->data;
    const int code = line_code(s);
    // Text shorter than a code plus its separator, or without a leading code, is left unchanged.
    if (strlen(s) < 4 || code < 0) return;
    std::string out;
    for (const char* p = s + 4; *p;) {
        if (*p != '\n') {
            out += *p++;
            continue;
        }
        ++p;
        if (line_code(p) == code) {
            out += ' ';
            p += strnlen(p, 4);
        }
    }
    set_chunk(reply, out);
}

// Keeps only the continuation text: "230-Hello\n230-Be nice\n230 Done" gives "Hello\nBe nice\n". A
// one-line reply becomes empty, and lines without a code are kept whole.
void HTFTP_welcome_text(HTChunk** reply) {
    if (!reply || !*reply) {
        HTTrace(HT_TRACE_PROT, "FTP......... No welcome message?\n");
        return;
    }
    const char* s = (*reply)->data ? (*reply)->data : "";
    std::string out;
    char after = '\0';
    if (line_code(s, &after) >= 0 && after == '-') {
        const char* p = s + 4;
        while (*p) {
            const char* end = strchr(p, '\n');
            size_t length = end ? static_cast<size_t>(end - p) + 1 : strlen(p);
            out.append(p, length);
            p += length;
            // A last line without a newline has no end, so the loop stops after copying it.
            if (!*p) break;
            if (line_code(p, &after) >= 0) {
                if (after != '-') break;
                p += 4;
            }
        }
    }
    set_chunk(reply, out);
}

void HTFTP_add_welcome(HTFTPCtrlCon* con) {
    if (!con) return;
    if (!con->welcome) con->welcome = HTChunkCreate(256);
    // This overwrites con->reply with its continuation text, so the raw reply is gone afterwards.
    HTFTP_welcome_text(&con->reply);
    std::string text = text_of(con->reply);
    if (text.empty()) return;
    // The welcome starts empty, so the first addition begins with a newline.
    std::string all = text_of(con->welcome) + "\n" + text;
    set_chunk(&con->welcome, all);
}

// Reads the greeting, then runs USER, PASS on a 3xx and ACCT on a further 3xx; a 2xx at any of
// these replies means logged in. A 4xx gives -1, and anything else gives -2.
int HTFTP_login(HTFTPCtrlCon* con) {
    if (HTFTP_get_response(con, &con->reply) < 0) {
        HTTrace(HT_TRACE_PROT, "FTP......... Interrupted at beginning of login.\n");
        return -2;
    }
    HTFTP_add_welcome(con);
    HTFTPUser* u = con->user;
    bool asked_new_user = false;
    int result = -2;
    enum { SendUser, ReplyUser, SendPass, ReplyPass, AskUser, Account, LoggedIn, Failed } step = SendUser;
    while (step != LoggedIn && step != Failed) {
        switch (step) {
        case SendUser:
            step = HTFTP_send_cmd(con, "USER", u->user) == 0 ? ReplyUser : Failed;
            break;
        case ReplyUser:
        case ReplyPass: {
            int code = HTFTP_get_response(con, &con->reply);
            // A failed read returns -1, which divides to 0, so it ends in -2.
            if (code / 100 == 2) {
                HTFTP_add_welcome(con);
                step = LoggedIn;
            } else if (code / 100 == 3) {
                HTFTP_add_welcome(con);
                // A 3xx to USER leads to PASS; a 3xx to PASS leads to ACCT.
                step = step == ReplyUser ? SendPass : Account;
            } else if (code == 530 && !asked_new_user) {
                step = AskUser;
            } else {
                result = code / 100 == 4 ? -1 : -2;
                step = Failed;
            }
            break;
        }
        case SendPass: {
            if (!u->password) {
                std::string message = "Enter password for user: " + shown(std::string(u->user ? u->user : "")) +
                                      "@" + shown(u->host) + ": ";
                u->password = HTPromptPassword(message.c_str());
                // A cancelled prompt ends the login with -2.
                if (!u->password) {
                    step = Failed;
                    break;
                }
            }
            // An anonymous password gets an '@' appended, and the stored copy keeps it. A
            // non-anonymous password is sent unchanged.
            if (u->user && !HTStrCaseComp(u->user, "anonymous") && !strchr(u->password, '@'))
                HTSACat(&u->password, "@");
            step = HTFTP_send_cmd(con, "PASS", u->password) == 0 ? ReplyPass : Failed;
            break;
        }
        case AskUser: {
            // The old strings are freed before the prompt refills them. The new USER goes back
            // through ReplyUser, so PASS then uses the newly entered password.
            asked_new_user = true;
            free(u->user);
            free(u->password);
            u->user = u->password = nullptr;
            std::string message = "Enter username and password for: " + shown(u->host);
            HTPromptUserAndPassword(message.c_str(), &u->user, &u->password);
            step = u->user && u->password && HTFTP_send_cmd(con, "USER", u->user) == 0 ? ReplyUser : Failed;
            break;
        }
        case Account: {
            std::string message =
                "Enter account for user: " + shown(u->host) + "@" + shown(std::string(u->user ? u->user : ""));
            HTOwnedString account(HTPrompt(message.c_str(), nullptr));
            if (!account || HTFTP_send_cmd(con, "ACCT", account.get()) != 0) {
                step = Failed;
                break;
            }
            int code = HTFTP_get_response(con, &con->reply);
            // Only a 2xx accepts the account; a 3xx here fails.
            if (code / 100 == 2) {
                HTFTP_add_welcome(con);
                step = LoggedIn;
            } else {
                result = code / 100 == 4 ? -1 : -2;
                step = Failed;
            }
            break;
        }
        default:
            step = Failed;
        }
    }
    if (step == LoggedIn) {
        HTTrace(HT_TRACE_PROT, "FTP......... Logged in at `%s' as `%s'\n", shown(u->host).c_str(),
                shown(u->user ? u->user : "").c_str());
        result = 0;
    }
    // Recorded whatever the result, so the next address for this host and port without a user
    // retries these credentials.
    HTSACopy(&HTFTPLastUser.host, u->host);
    HTSACopy(&HTFTPLastUser.user, u->user);
    HTSACopy(&HTFTPLastUser.password, u->password);
    HTFTPLastUser.port = u->port;
    return result;
}

// SYST is tried first. The MachTen string is tested before the general "UNIX" match, and "VMS"
// before "VM", so the more specific names win.
int HTFTP_get_server_type(HTFTPCtrlCon* con) {
    if (HTFTP_send_cmd(con, "SYST", nullptr) != 0) return -2;
    int code = HTFTP_get_response(con, &con->reply);
    if (code / 100 == 2) {
        // Skips the code; the rest of the reply text, possibly multi-line, is matched.
        const char* info = con->reply->data + 3;
        while (*info == ' ') ++info;
        if (!*info) {
            HTTrace(HT_TRACE_PROT, "FTP......... No server info?\n");
        } else if (!strcmp(info, "UNIX Type: L8MAC-OSMachTen")) {
            con->server_type = FTP_MACHTEN, con->unix_listing = YES, con->type_unsure = NO;
        } else if (strstr(info, "UNIX")) {
            con->server_type = FTP_UNIX, con->unix_listing = YES, con->type_unsure = NO;
        } else if (!strncmp(info, "VMS", 3)) {
            con->server_type = FTP_VMS, con->unix_listing = YES, con->type_unsure = NO;
        } else if (!strncmp(info, "VM", 2)) {  // "VM/CMS" or "VM"
            con->server_type = FTP_CMS, con->type_unsure = NO;
        } else if (!strncmp(info, "DCTS", 4)) {
            con->server_type = FTP_DCTS, con->type_unsure = NO;
        } else if (strstr(info, "MAC-OS TCP/ConnectII")) {
            // TCP/ConnectII stays unsure so that PWD can tell it apart below.
            con->server_type = FTP_TCPC, con->type_unsure = YES;
        } else if (!strncmp(info, "MACOS Qelvo's Server", 20)) {
            con->server_type = FTP_MACFTPD, con->unix_listing = YES, con->type_unsure = NO;
        } else if (!strncmp(info, "Windows_NT", 10)) {
            con->server_type = FTP_WINNT, con->unix_listing = YES, con->type_unsure = NO;
        }
    }
    // When SYST left the type unknown or unsure, the quoted directory in a PWD reply decides. A
    // failed PWD makes this whole call return -2.
    if (con->server_type == FTP_UNKNOWN || con->type_unsure) {
        if (HTFTP_send_cmd(con, "PWD", nullptr) != 0) return -2;
        if (HTFTP_get_response(con, &con->reply) / 100 != 2) return -2;
        std::string reply = text_of(con->reply);
        size_t open = reply.find('"');
        size_t close = open == std::string::npos ? open : reply.find('"', open + 1);
        // A reply without a pair of quotes gives the generic type.
        if (close == std::string::npos) {
            HTTrace(HT_TRACE_PROT, "FTP......... No current directory?\n");
            con->server_type = FTP_GENERIC;
        } else {
            std::string dir = reply.substr(open + 1, close - open - 1);
            if (con->server_type == FTP_TCPC) {
                // A '/' directory marks an NCSA server; type_unsure is cleared only on this
                // branch.
                con->server_type = !dir.empty() && dir[0] == '/' ? FTP_NCSA : FTP_TCPC;
                con->type_unsure = NO;
            } else if (!dir.empty() && dir[0] == '/') {
                con->server_type = FTP_UNIX;
                con->unix_listing = YES;
            } else if (!dir.empty() && dir.back() == ']') {
                // A VMS type found only through PWD leaves unix_listing unset.
                con->server_type = FTP_VMS;
            } else {
                con->server_type = FTP_GENERIC;
            }
        }
    }
    HTTrace(HT_TRACE_PROT, con->type_unsure ? "FTP......... This might be a %s server\n"
                                            : "FTP......... We are talking to a %s server\n",
            HTFTPServerTypeName(con->server_type));
    return 0;
}

int HTFTP_logout(HTFTPCtrlCon* con) {
    if (HTFTP_send_cmd(con, "QUIT", nullptr) != 0) return -2;
    int code = HTFTP_get_response(con, &con->reply);
    // A failed read (-1) divides to 0 and gives -2.
    return code / 100 == 2 ? 0 : code / 100 == 4 ? -1 : -2;
}

namespace {
// The input buffer is freed before the socket is closed. A close error is recorded and returned,
// but everything is freed regardless. HTList_delete frees only the list, not the data records in
// it.
int close_and_free(HTFTPCtrlCon* con) {
    int status = 0;
    HTTrace(HT_TRACE_PROT, "FTP......... Closing control socket %d\n", con->net.socket);
    if (con->net.input) HTInputSocket_free(con->net.input);
    if (con->net.socket >= 0 && close(con->net.socket) < 0)
        status = HTErrorSys(con->net.request, HTSev_Fatal, NO, "NETCLOSE");
    free(con->location);
    free_user(con->user);
    if (con->welcome) HTChunkFree(con->welcome);
    if (con->reply) HTChunkFree(con->reply);
    HTList_delete(con->data_cons);
    free(con);
    return status;
}
}  // namespace

int HTFTP_close_ctrl_con(HTFTPCtrlCon* con) {
    // The connection stays open while data records remain; the call returns 0 either way.
    if (!con || !HTList_isEmpty(con->data_cons)) return 0;
    return close_and_free(con);
}

int HTFTP_abort_ctrl_con(HTFTPCtrlCon* con) {
    if (!con) {
        HTTrace(HT_TRACE_PROT, "HTFTP_abort_ctrl_con called with bad argument\n");
        return -1;
    }
    HTTrace(HT_TRACE_PROT, "FTP......... Aborting ctrl socket %d\n", con->net.socket);
    int status = 0;
    // Each data record is taken off the list and its back pointer cleared before
    // HTFTP_close_data_con, because con is freed right after.
    while (auto* data = static_cast<HTFTPDataCon*>(HTList_removeLastObject(con->data_cons))) {
        data->ctrl = nullptr;
        int s = HTFTP_close_data_con(data);
        if (s) status = s;
    }
    int s = close_and_free(con);
    // A socket close error takes precedence; otherwise the last nonzero status of a data record is
    // returned.
    return s ? s : status;
}
