// HTFTP: the FTP client. Loads ftp: addresses for the protocol registry: a
// control connection per load (login, server type, commands and replies), a
// data connection over PASV or PORT, files retrieved into the stream stack
// and directories listed as HTML pages from their parsed listing lines.
#pragma once
#include <sys/types.h>

#include <ctime>

#include "HTTCP.h"
#include "HTUtils.h"

// Bound on an FTP reply and on a listing line (a joined VMS line included).
constexpr size_t HTFTP_MAX_TEXT = 65536;

struct HTAtom;
struct HTChunk;
struct HTList;
struct HTRequest;
struct HTFTPFileInfo;

// What kind of server answers; selects how listing lines are parsed.
enum HTFTPServerType {
    FTP_UNKNOWN = -1,
    FTP_GENERIC = 0,
    FTP_MACHTEN = 1,
    FTP_UNIX = 2,
    FTP_VMS = 3,
    FTP_CMS = 4,
    FTP_DCTS = 5,
    FTP_TCPC = 6,
    FTP_MACFTPD = 7,
    FTP_NCSA = 8,
    FTP_WINNT = 9
};

// The name of a server type as traces print it ("UNIX", "WINDOWS NT"...).
const char* HTFTPServerTypeName(int type);

// Who logs in where.
struct HTFTPUser {
    char* host;          // owned: host name without port
    char* user;          // owned or NULL
    char* password;      // owned or NULL
    unsigned short port; // the server port the login was for
};

struct HTFTPDataCon;

// The control connection of one load.
struct HTFTPCtrlCon {
    HTNetConnection net;   // socket, input buffer, tries, request
    unsigned short port;   // server port (21 unless the address names one)
    char* location;        // owned: current directory below the login one, escaped, "" at first
    HTFTPUser* user;       // owned
    HTChunk* welcome;      // welcome text (NUL-terminated), or NULL
    HTChunk* reply;        // the latest reply, or NULL
    int server_type;       // HTFTPServerType, FTP_UNKNOWN at first
    BOOL type_unsure;      // the type still needs confirming
    BOOL unix_listing;     // LIST gives long lines with sizes (else NLST)
    int state;             // load state: 1 login, 2 data connection, 3 transfer, 5 finish, -2 failure, 0 done
    HTList* data_cons;     // HTFTPDataCon records of this connection
};

// The data connection of one load; the request's `connection` meanwhile.
struct HTFTPDataCon {
    HTNetConnection net;   // socket (-1 when none), input buffer, tries, request
    char* data_address;    // owned: "ftp://a.b.c.d/" of the PASV peer, or NULL
    HTAtom* format;        // content type of the file (NULL for a directory)
    int passive;           // 0 connected after PASV, 1 listening after PORT, 2 accepted
    BOOL directory;        // the address names a directory
    char* datatype;        // owned: TYPE argument, or NULL for no TYPE command
    HTFTPCtrlCon* ctrl;
};

// The last login attempt (host "" and no user before the first one).
extern HTFTPUser HTFTPLastUser;
// Password of an anonymous login when there is no mail address and no USER
// variable; an "@" is appended when it is used. Default "guestme".
extern const char* HTFTPAnonymousPassword;

// Connection set-up and the control connection. Multi-step operations give
// 0 done, -1 a temporary (4xx) answer worth one retry, -2 failure.
HTFTPCtrlCon* HTFTP_get_connection(HTRequest* request, const char* url);
// The data-connection record of a load (made the request's `connection`):
// whether the load lists a directory or fetches a file, as HTFTP_askedName
// decides, and for a file its TYPE argument and, into the record and the
// request, its content type, encoding and language. NULL, with an entry in
// the request's error stack, when the name cannot be sent or holds a ".."
// segment.
HTFTPDataCon* HTFTP_new_data_con(HTRequest* request, const char* url);
// Writes "cmd pars" and CR LF; a byte 255 of pars goes as Telnet's IAC IAC.
// An argument holding CR or LF is refused (-1, HTErr_BadRequest).
int HTFTP_send_cmd(HTFTPCtrlCon* con, const char* cmd, const char* pars);
// Reads one reply: its code, or -1. The reply text replaces *reply when given.
int HTFTP_get_response(HTFTPCtrlCon* con, HTChunk** reply);
// Replace a reply by its one-line message, or by its continuation lines.
void HTFTP_error_text(HTChunk** reply);
void HTFTP_welcome_text(HTChunk** reply);
void HTFTP_add_welcome(HTFTPCtrlCon* con);
int HTFTP_login(HTFTPCtrlCon* con);
int HTFTP_get_server_type(HTFTPCtrlCon* con);
int HTFTP_logout(HTFTPCtrlCon* con);
int HTFTP_close_data_con(HTFTPDataCon* data);
int HTFTP_close_ctrl_con(HTFTPCtrlCon* con);
int HTFTP_abort_ctrl_con(HTFTPCtrlCon* con);

// User, password, host and port of an address, from its one parse
// (HTAddress_new; the port 21 when none is written): 0, or -1 when the
// address does not fit, names no host, or a name holds CR, LF or NUL once
// unescaped (nothing is stored then). Each result is a new string or NULL.
int HTFTP_parse_login(const char* url, char** user, char** password, char** host,
                      unsigned short* port);
// The TYPE argument (a new string) for the value of an address's ";type="
// parameter (HTAddress's `type`, unescaped here), or NULL when there is
// none. The parameter is read from the address as written: an escaped ';'
// belongs to the file name.
char* HTFTP_get_datatype(const char* parameter);

// What directory listings ask of the data connection.
HTChunk* HTFTP_get_welcome(HTFTPDataCon* connection);
BOOL HTFTP_unix_listing(HTFTPDataCon* connection);

// Data transfer and loading.
int HTLoadFTP(HTRequest* request);
int HTFTP_get_data_con(HTRequest* request, HTFTPDataCon* data);
int HTFTP_switch_to_port(HTFTPDataCon* data, HTRequest* request);
// Waits for the data or a final reply on the control connection (1xx
// replies are read and waited past): 0 data, 1 a final reply was read into
// the control connection's `reply`, negative on error or time-out.
int HTFTP_look_for_data(HTRequest* request, HTFTPDataCon* data);
// The path of the address relative to the server's current directory (a
// new string), or NULL.
char* HTFTP_get_location(HTFTPCtrlCon* con, const char* url);
// What a load of an ftp address asks its server for: the name the rules
// judge (HTAddress_name: decoded, "/" when empty; a new string) and in
// *directory whether it is a directory, listed with CWD and LIST (the name
// ends with '/', written or escaped as "%2F") or a file fetched with RETR.
// NULL, with *why when given, when the text is no ftp address or its name
// cannot be sent.
char* HTFTP_askedName(const char* url, BOOL* directory, const char** why);
// The argument a transfer command carries for a relative path or one of
// its segments (a new string): decoded, every byte sent as it is (a byte
// 255 doubled on the wire by HTFTP_send_cmd); NULL, with an
// HTErr_BadRequest entry, when it would hold CR, LF or NUL.
char* HTFTP_commandText(HTRequest* request, const char* relative);
int HTFTP_get_dir(HTFTPCtrlCon* con, HTRequest* request, char* relative);
int HTFTP_get_file(HTFTPCtrlCon* con, HTRequest* request, char* relative);
