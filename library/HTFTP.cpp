// HTFTP: the FTP client: data connections, transfers and loading. The
// control connection is in HTFTPControl.cpp.
#include "HTFTP.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "HTAccess.h"
#include "HTAnchor.h"
#include "HTChunk.h"
#include "HTDirBrw.h"
#include "HTError.h"
#include "HTFTPInternal.h"
#include "HTFTPList.h"
#include "HTFormat.h"
#include "HTList.h"
#include "HTParse.h"
#include "HTString.h"

using namespace ftp_internal;

namespace ftp_internal {

// Copies text for traces and error messages. Each control byte other than newline, and each byte
// above 0x7E, becomes '?': "a\tb" becomes "a?b".
std::string shown(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        unsigned char u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\n') || u > 0x7E) c = '?';
    }
    return out;
}

// First counts the characters the decoded string should have: each '%' with a following character
// counts as one, and so does every other byte. A decoded string shorter than that count means a
// NUL ended it early. For example, "a%00b" counts 3 but decodes to "a", so it is refused. A CR or
// LF anywhere is refused too.
bool unescape_clean(char* s) {
    size_t want = 0;
    for (const char* p = s; *p; ++want) p += (*p == '%' && p[1]) ? (p[2] ? 3 : 2) : 1;
    HTUnEscape(s);
    return strlen(s) == want && !strpbrk(s, "\r\n");
}

// Decodes through a NUL-terminated copy. Afterwards s holds the decoded text only up to its first
// NUL, even when false is returned.
bool unescape_clean(std::string& s) {
    std::vector<char> buffer(s.begin(), s.end());
    buffer.push_back('\0');
    bool clean = unescape_clean(buffer.data());
    s = buffer.data();
    return clean;
}

// Pushes a fatal BadRequest whose parameter names what held the byte. The caller then returns its
// own failure.
void refuse_text(HTRequest* request, const char* what) {
    std::string text = std::string(what) + " holds a line break or NUL";
    HTErrorAdd(request, HTSev_Fatal, NO, HTErr_BadRequest, text.c_str(), static_cast<int>(text.size()), "HTFTP");
}

// The password is masked before unescaping, so it never reaches the trace or the error text in
// decoded form.
std::string shown_address(const char* url) {
    char* masked = HTMaskPassword(url ? url : "");
    HTUnEscape(masked);
    std::string text = shown(masked);
    free(masked);
    return text;
}

// Empty segments are dropped, so "/a//b/" gives {"a", "b"} and "" or "/" gives none. The `<=`
// bound lets the last segment end at the string's end.
std::vector<std::string> segments_of(const std::string& path) {
    std::vector<std::string> segments;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (end > start) segments.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return segments;
}

}  // namespace ftp_internal

namespace {

// Seconds to wait for the first sign of the server after a transfer command.
constexpr int kDataWait = 10;

// The PORT argument of the latest listening socket.
char port_argument[24];

// The six numbers "h1,h2,h3,h4,p1,p2" of a PASV reply, from its first
// digit on: each digits only, 0-255, joined by single commas.
bool read_pasv_numbers(const char* text, long long* n) {
    // Skips any text before the first digit. "Entering Passive Mode (10,0,0,5,4,1)" yields 10, 0,
    // 0, 5, 4, 1. Each number is read with the range 0-255, and any other separator than a single
    // comma fails.
    const char* p = text;
    while (*p && !HTIsAsciiDigit(*p)) ++p;
    for (int i = 0; i < 6; ++i) {
        if (i > 0) {
            if (*p != ',') return false;
            ++p;
        }
        const char* from = p;
        while (HTIsAsciiDigit(*p)) ++p;
        if (!HTReadDecimalSpan(from, static_cast<size_t>(p - from), 0, 255, &n[i])) return false;
    }
    return true;
}

// Compares only the IPv4 addresses, not the ports. It is false when either peer cannot be read.
bool same_peer(int soc1, int soc2) {
    sockaddr_in a{}, b{};
    socklen_t la = sizeof a, lb = sizeof b;
    if (getpeername(soc1, reinterpret_cast<sockaddr*>(&a), &la) != 0 ||
        getpeername(soc2, reinterpret_cast<sockaddr*>(&b), &lb) != 0)
        return false;
    return a.sin_addr.s_addr == b.sin_addr.s_addr;
}

}  // namespace

// Returns 0, or -HTErr_System when closing the socket failed. The record is freed in either case,
// so the caller must drop its pointer.
int HTFTP_close_data_con(HTFTPDataCon* data) {
    if (!data) {
        HTTrace(HT_TRACE_PROT, "HTFTP_close_data_con: bad argument!");
        return -1;
    }
    int status = 0;
    if (data->net.input) HTInputSocket_free(data->net.input);
    if (data->net.socket >= 0) {
        HTTrace(HT_TRACE_PROT, "FTP......... Closing data socket %d\n", data->net.socket);
        if (close(data->net.socket) < 0) status = HTErrorSys(data->net.request, HTSev_Fatal, NO, "NETCLOSE");
    }
    // Nothing may point at the record once it is gone.
    if (data->ctrl) HTList_removeObject(data->ctrl->data_cons, data);
    // request->connection may point at this record's net member and is cleared with it, so the
    // request is left with no dangling pointer.
    if (data->net.request && data->net.request->connection == &data->net) data->net.request->connection = nullptr;
    free(data->data_address);
    free(data->datatype);
    free(data);
    return status;
}

HTChunk* HTFTP_get_welcome(HTFTPDataCon* connection) {
    return connection && connection->ctrl ? connection->ctrl->welcome : nullptr;
}

BOOL HTFTP_unix_listing(HTFTPDataCon* connection) {
    return connection && connection->ctrl ? connection->ctrl->unix_listing : NO;
}

// ---------------------------------------------------------------------------
// Data connections

namespace {

// Binds to the address the control connection uses locally, with port 0 so the system picks a free
// port, then reads the chosen port back. A socket() failure returns -HTErr_System with no socket
// stored. Any later failure closes the socket, resets it to -1 and returns -1.
int get_listen_socket(HTFTPDataCon* data) {
    HTRequest* request = data->net.request;
    int soc = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (soc < 0) return HTErrorSys(request, HTSev_Fatal, NO, "socket");
    data->net.socket = soc;
    HTTrace(HT_TRACE_PROT, "HTListen.... Created socket number %d\n", soc);
    const char* failed = nullptr;
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (getsockname(data->ctrl->net.socket, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        failed = "getsockname";
    } else {
        local.sin_port = 0;
        HTTrace(HT_TRACE_PROT, "FTP......... This host is `%s'\n", HTDottedAddress(&local));
        length = sizeof local;
        if (bind(soc, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
            failed = "bind";
        else if (getsockname(soc, reinterpret_cast<sockaddr*>(&local), &length) != 0)
            failed = "getsockname";
    }
    if (!failed) {
        unsigned port = ntohs(local.sin_port);
        HTTrace(HT_TRACE_PROT, "FTP......... Bound to port %u on %s\n", port, HTDottedAddress(&local));
        const auto* a = reinterpret_cast<const unsigned char*>(&local.sin_addr.s_addr);
        snprintf(port_argument, sizeof port_argument, "%d,%d,%d,%d,%u,%u", a[0], a[1], a[2], a[3], port >> 8,
                 port & 0xFF);
        // A backlog of one, since a single data connection is expected.
        if (listen(soc, 1) != 0) failed = "listen";
    }
    if (failed) {
        HTErrorSys(request, HTSev_Fatal, NO, failed);
        close(soc);
        data->net.socket = -1;
        return -1;
    }
    HTTrace(HT_TRACE_PROT, "FTP......... Data socket number %d listening\n", soc);
    return soc;
}

// PORT on a new listening socket; sets `passive` 1 on a 2xx reply.
int send_port(HTFTPDataCon* data, bool temporary_counts) {
    // -2 when the socket or the command fails. A 4xx reply gives -1 only when temporary_counts, so
    // a retry can follow; any other reply gives -2. passive 1 marks a socket still waiting for the
    // server.
    if (get_listen_socket(data) < 0) return -2;
    if (HTFTP_send_cmd(data->ctrl, "PORT", port_argument) != 0) return -2;
    int code = HTFTP_get_response(data->ctrl, &data->ctrl->reply);
    if (code / 100 == 2) {
        data->passive = 1;
        return 0;
    }
    return temporary_counts && code / 100 == 4 ? -1 : -2;
}

// Takes the server's connection to a listening data socket, which must come
// from the server's own address.
int accept_data(HTFTPDataCon* data) {
    // Only a PORT socket (passive 1) has a connection to take. A PASV connection is already open.
    if (data->passive != 1) return 0;
    HTFTPCtrlCon* ctrl = data->ctrl;
    int soc = HTDoAccept(&data->net);
    if (soc < 0) {
        // The reply is dropped so that HTLoadFTP's report, which uses the reply text when there is
        // one, falls back to the no-reply error naming the host.
        if (ctrl->reply) HTChunkFree(ctrl->reply);
        ctrl->reply = nullptr;
        return -2;
    }
    // A connection from any other IPv4 address is closed and refused, and the listening socket
    // stays as it was.
    if (!same_peer(soc, ctrl->net.socket)) {
        close(soc);
        const char* text = "data connection from another address than the server's";
        HTErrorAdd(data->net.request, HTSev_Fatal, NO, HTErr_Forbidden, text, 0, "HTFTP");
        return -2;
    }
    // The listening socket is closed once its connection is taken, and the accepted socket
    // replaces it. passive 2 marks that state.
    HTTrace(HT_TRACE_PROT, "FTP......... Passive data channel number %d closed.\n", data->net.socket);
    if (close(data->net.socket) < 0) {
        const int error = errno;  // the failed close's, before the next call
        close(soc);
        errno = error;
        HTErrorSys(data->net.request, HTSev_Fatal, NO, "NETCLOSE");
        return -2;
    }
    data->net.socket = soc;
    data->passive = 2;
    HTTrace(HT_TRACE_PROT, "FTP......... New data socket: %d\n", soc);
    return 0;
}

// Ends an interrupted transfer.
int send_abort(HTFTPCtrlCon* ctrl) {
    // 0 on a 2xx reply to ABOR, -1 on 4xx, -2 otherwise or when the command could not be sent.
    if (HTFTP_send_cmd(ctrl, "ABOR", nullptr) != 0) return -2;
    int code = HTFTP_get_response(ctrl, &ctrl->reply);
    return code / 100 == 2 ? 0 : code / 100 == 4 ? -1 : -2;
}

// The end of a transfer: the data connection is done with (some servers
// send their reply only once the client has closed it), then the reply is
// read unless it was read already.
int transfer_end(HTFTPDataCon* data, bool reply_read) {
    // reply_read is true when the transfer's final reply arrived while waiting for data. That
    // stored reply is then used instead of reading another. The result follows the reply class:
    // 2xx 0, 4xx -1, anything else -2.
    HTFTPCtrlCon* ctrl = data->ctrl;
    if (data->net.socket >= 0) {
        HTTrace(HT_TRACE_PROT, "FTP......... Closing data socket %d\n", data->net.socket);
        if (close(data->net.socket) < 0) HTErrorSys(data->net.request, HTSev_Fatal, NO, "NETCLOSE");
        data->net.socket = -1;
    }
    int code = reply_read ? reply_code(ctrl->reply) : HTFTP_get_response(ctrl, &ctrl->reply);
    return code / 100 == 2 ? 0 : code / 100 == 4 ? -1 : -2;
}

// After a 150 reply to a transfer command: waits for the data or the
// transfer's reply. 0 the data can be read (*reply_read when the final reply
// came first), 1 a 425 moved the data connection to PORT and the command is
// to be sent again, -1 or -2 as usual.
int await_data(HTRequest* request, HTFTPDataCon* data, bool* reply_read) {
    // HTFTP_look_for_data gives 0 when data can be read, 1 when a final reply was read first, or a
    // negative error. Any negative value becomes -2 here.
    int ready = HTFTP_look_for_data(request, data);
    if (ready == 0) return 0;
    if (ready != 1) return -2;
    int code = reply_code(data->ctrl->reply);
    if (code / 100 == 2) {
        *reply_read = true;
        return 0;
    }
    // A 425 moves the data connection to PORT. This works only when it was a PASV one (passive 0);
    // otherwise it is -2.
    if (code == 425) return HTFTP_switch_to_port(data, request) == 0 ? 1 : -2;
    return code / 100 == 4 ? -1 : -2;
}

// `location` gains one more escaped directory segment.
void add_location(HTFTPCtrlCon* ctrl, const std::string& segment) {
    // Starting from the empty location, "pub" then "docs" give "pub/docs". The escaped spelling is
    // stored, not the decoded one.
    if (*ctrl->location) HTSACat(&ctrl->location, "/");
    HTSACat(&ctrl->location, segment.c_str());
}

// The path or segment decoded for a command (HTFTP_commandText); false
// when it must not be sent.
bool command_text(HTRequest* request, std::string& text) {
    // On success text holds the decoded command text. On false the refusal is already on the
    // request's error stack.
    char* decoded = HTFTP_commandText(request, text.c_str());
    if (!decoded) return false;
    text = decoded;
    free(decoded);
    return true;
}


}  // namespace

// A null relative path counts as empty. The result is a new string for the caller to free, or NULL
// after a refusal was pushed.
char* HTFTP_commandText(HTRequest* request, const char* relative) {
    std::string text = relative ? relative : "";
    if (!unescape_clean(text)) {
        refuse_text(request, "FTP path");
        return nullptr;
    }
    return copy_of(text, "HTFTP_commandText");
}

// Sends TYPE first when a datatype is set, then tries PASV. A 4xx at either step gives -1; a
// non-2xx TYPE reply, and a 530 to PASV, give -2.
int HTFTP_get_data_con(HTRequest* request, HTFTPDataCon* data) {
    HTFTPCtrlCon* ctrl = data->ctrl;
    if (data->datatype) {
        if (HTFTP_send_cmd(ctrl, "TYPE", data->datatype) != 0) return -2;
        int code = HTFTP_get_response(ctrl, &ctrl->reply);
        if (code / 100 == 4) return -1;
        if (code / 100 != 2) return -2;
    }
    if (HTFTP_send_cmd(ctrl, "PASV", nullptr) != 0) return -2;
    int code = HTFTP_get_response(ctrl, &ctrl->reply);
    if (code == 227) {
        long long n[6];
        // The first three bytes hold the reply code, so the numbers are searched for after it.
        if (!read_pasv_numbers(ctrl->reply->data + 3, n)) {
            HTTrace(HT_TRACE_PROT, "FTP......... PASV reply has no IP-address or port number\n");
            return -2;
        }
        // Whatever address the reply names, the data comes from the server
        // that we are talking to.
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        if (getpeername(ctrl->net.socket, reinterpret_cast<sockaddr*>(&peer), &length) != 0) {
            HTErrorSys(request, HTSev_Fatal, NO, "getpeername");
            return -2;
        }
        std::string address = std::string("ftp://") + HTDottedAddress(&peer) + "/";
        HTSACopy(&data->data_address, address.c_str());
        // For the numbers 4 and 1 the port is 4 * 256 + 1 = 1025.
        int port = static_cast<int>(n[4] * 256 + n[5]);
        HTTrace(HT_TRACE_PROT, "FTP......... Server is listening on port %d\n", port);
        if (HTDoConnect(&data->net, data->data_address, static_cast<unsigned short>(port), nullptr, YES) == 0) {
            HTTrace(HT_TRACE_PROT, "FTP......... Data connected using PASV, socket %d\n", data->net.socket);
            return 0;
        }
        HTTrace(HT_TRACE_PROT, "FTP......... Data connection failed using PASV, let's try PORT instead\n");
        // Drops the whole error stack of the request, including entries from before this load, so
        // the connect failure does not count against the PORT attempt.
        HTErrorFree(request);
    } else if (code / 100 == 4) {
        return -1;
    } else if (code == 530) {
        return -2;
    }
    // Reached when PASV got another reply than 227, 4xx or 530, or when its connection failed.
    // PORT then decides, and a 4xx to PORT still gives -1.
    return send_port(data, true);
}

// Only a connection set up with PASV (passive 0) can be moved. The socket is taken out of the
// record before closing, so it is never closed twice, and a 4xx to PORT counts as -2 here.
int HTFTP_switch_to_port(HTFTPDataCon* data, HTRequest* request) {
    if (data->passive != 0) {
        HTTrace(HT_TRACE_PROT, "FTP Switch.. We are already passive, so PORT won't help :-(\n");
        return -2;
    }
    HTTrace(HT_TRACE_PROT,
            "FTP Switch.. Closing PASV data connection number %d, and try to reopen it on the fly using PORT\n",
            data->net.socket);
    int soc = data->net.socket;
    data->net.socket = -1;
    if (soc >= 0 && close(soc) < 0) {
        HTErrorSys(request, HTSev_Fatal, NO, "NETCLOSE");
        return -2;
    }
    return send_port(data, false);
}

// Waits up to kDataWait seconds at a time on both sockets. Control input already buffered is read
// without select. When both sockets are ready, the control reply is read first. Preliminary 1xx
// replies keep the loop going, any other reply returns 1, and data alone returns 0.
int HTFTP_look_for_data(HTRequest* request, HTFTPDataCon* data) {
    HTFTPCtrlCon* ctrl = data->ctrl;
    if (data->net.socket < 0 || !ctrl || ctrl->net.socket < 0) {
        HTTrace(HT_TRACE_PROT, "FTP Select.. Invalid socket\n");
        return -1;
    }
    for (;;) {
        HTInputSocket* in = ctrl->net.input;
        bool buffered = in && in->input_pointer < in->input_limit;
        if (!buffered) {
            fd_set readable;
            FD_ZERO(&readable);
            FD_SET(data->net.socket, &readable);
            FD_SET(ctrl->net.socket, &readable);
            timeval wait{kDataWait, 0};
            int n = select(std::max(data->net.socket, ctrl->net.socket) + 1, &readable, nullptr, nullptr, &wait);
            if (n < 0) {
                if (errno == EINTR) continue;
                return HTErrorSys(request, HTSev_Fatal, NO, "select");
            }
            // A timeout pushes FTPNoReply and gives -1.
            if (n == 0) {
                HTErrorAdd(request, HTSev_Fatal, NO, HTErr_FTPNoReply, nullptr, 0, "HTFTP_look_for_data");
                return -1;
            }
            bool data_ready = FD_ISSET(data->net.socket, &readable);
            bool ctrl_ready = FD_ISSET(ctrl->net.socket, &readable);
            if (data_ready && ctrl_ready) {
                HTTrace(HT_TRACE_PROT,
                        "FTP Select.. Both data connection and control data connection has data, let's grab the "
                        "control\n");
            } else if (data_ready) {
                HTTrace(HT_TRACE_PROT, "FTP Select.. Data connection %d ready\n", data->net.socket);
                return 0;
            } else {
                HTTrace(HT_TRACE_PROT, "FTP Select.. Control connection %d ready\n", ctrl->net.socket);
            }
        }
        int code = HTFTP_get_response(ctrl, &ctrl->reply);
        // A failed reply read gives -1.
        if (code < 0) return -1;
        if (code / 100 != 1) return 1;  // a preliminary reply: wait on
    }
}

// Builds the target path relative to where earlier CWDs left the server. With location "pub" and
// path "/pub/docs/x", the base is "<access>://<authority>/pub/" and the result is "docs/x". A
// leading and a trailing slash are removed. The result is a new string, or NULL once an error is
// pushed.
char* HTFTP_get_location(HTFTPCtrlCon* con, const char* url) {
    HTAddress* parsed = HTAddress_new(url, nullptr);
    if (!parsed) return nullptr;
    HTOwnedString authority(HTAddress_authority(parsed, 0));
    const std::string prefix = std::string(parsed->access) + "://" + authority.get();
    const std::string path = server_path(parsed);
    HTAddress_delete(parsed);
    std::string base = prefix + "/" + con->location;
    if (base.back() != '/') base += '/';
    std::string target = prefix + path;
    HTOwnedString relative(HTRelative(target.c_str(), base.c_str()));
    std::string result = relative.get();
    if (!result.empty() && result[0] == '/') result.erase(0, 1);
    if (!result.empty() && result.back() == '/') result.pop_back();
    HTTrace(HT_TRACE_PROT, "FTP......... current location on server: `%s'\n", shown(con->location).c_str());
    // Every load starts in the login directory, so only an address with ".."
    // segments would lead above it.
    if (result == ".." || result.compare(0, 3, "../") == 0) {
        std::string text = shown_address(url);
        HTErrorAdd(con->net.request, HTSev_Fatal, NO, HTErr_Forbidden, text.c_str(), static_cast<int>(text.size()),
                   "HTFTP_get_location");
        return nullptr;
    }
    return copy_of(result, "HTFTP_get_location");
}

// First tries CWD with the whole decoded path. On a permanent failure it changes one segment at a
// time, while a 4xx gives -1. After each successful CWD, the location grows by the escaped
// spelling and the welcome text is replaced.
int HTFTP_get_dir(HTFTPCtrlCon* con, HTRequest* request, char* relative) {
    HTFTPDataCon* data = reinterpret_cast<HTFTPDataCon*>(request->connection);
    std::string spelled = relative ? relative : "";
    std::string path = spelled;
    if (!command_text(request, path)) return -2;
    if (!path.empty() && path != "/") {
        if (HTFTP_send_cmd(con, "CWD", path.c_str()) != 0) return -2;
        int code = HTFTP_get_response(con, &con->reply);
        if (code / 100 == 2) {
            add_location(con, spelled);
            if (con->welcome) HTChunkClear(con->welcome);
            HTFTP_add_welcome(con);
        } else if (code / 100 == 4) {
            return -1;
        } else {
            HTTrace(HT_TRACE_PROT, "FTP......... Can't jump directly to location, try multiple CD's instead\n");
            // The escaped spelling is split, and then each segment is decoded alone. An encoded
            // slash therefore stays inside its segment.
            for (const std::string& segment : segments_of(spelled)) {
                std::string name = segment;
                if (!command_text(request, name)) return -2;
                if (HTFTP_send_cmd(con, "CWD", name.c_str()) != 0) return -2;
                code = HTFTP_get_response(con, &con->reply);
                if (code / 100 == 4) return -1;
                if (code / 100 != 2) return -2;
                add_location(con, segment);
                if (con->welcome) HTChunkClear(con->welcome);
                HTFTP_add_welcome(con);
            }
        }
    }

    bool reply_read = false;
    for (;;) {
        // LIST when the server gives Unix listings, else NLST. 125 means the data connection is
        // already open. After 150 the wait result decides, and 1 sends the command again on the
        // new PORT connection.
        if (HTFTP_send_cmd(con, con->unix_listing ? "LIST" : "NLST", nullptr) != 0) return -2;
        int code = HTFTP_get_response(con, &con->reply);
        if (code == 125) break;
        if (code / 100 == 4) return -1;
        if (code != 150) return -2;
        int waited = await_data(request, data, &reply_read);
        if (waited < 0) return waited;
        if (waited == 0) break;
    }

    if (accept_data(data) != 0) return -2;
    // The page shows the decoded path of the physical address, not the server location.
    HTOwnedString directory(HTParse(HTAnchor_physical(request->anchor), "", PARSE_PATH | PARSE_PUNCTUATION));
    HTUnEscape(directory.get());
    HTTrace(HT_TRACE_PROT, "FTP......... Receiving directory `%s'\n", shown(directory.get()).c_str());
    data->net.input = HTInputSocket_new(data->net.socket);
    int status = HTFTPBrowseDirectory(request, directory.get(), HTFTP_get_dir_entry);
    HTInputSocket_free(data->net.input);
    data->net.input = nullptr;
    // output_started keeps HTLoadFTP from trying again once the page went out.
    if (status == HT_LOADED) request->output_started = YES;  // the page is out
    // An interrupted listing is ended with ABOR, and its reply becomes the result. Other failures
    // give -2.
    if (status == HT_INTERRUPTED) return send_abort(con);
    if (status < 0) return -2;
    return transfer_end(data, reply_read);
}

// RETR with the whole decoded path. 125 and 150 are handled as for listings, and a 4xx gives -1.
int HTFTP_get_file(HTFTPCtrlCon* con, HTRequest* request, char* relative) {
    HTFTPDataCon* data = reinterpret_cast<HTFTPDataCon*>(request->connection);
    std::string spelled = relative ? relative : "";
    std::string path = spelled;
    if (!command_text(request, path)) return -2;
    if (HTFTP_send_cmd(con, "RETR", path.c_str()) != 0) return -2;
    bool segmented = false;
    bool reply_read = false;
    for (;;) {
        int code = HTFTP_get_response(con, &con->reply);
        if (code == 125) break;
        if (code == 150) {
            int waited = await_data(request, data, &reply_read);
            if (waited < 0) return waited;
            if (waited == 0) break;
            if (HTFTP_send_cmd(con, "RETR", path.c_str()) != 0) return -2;
            continue;
        }
        if (code / 100 == 4) return -1;
        // With no slash, or after the segment-by-segment attempt, the name is taken for a
        // directory. data->directory is set and -1 is returned, so HTLoadFTP's second attempt
        // lists it.
        if (segmented || spelled.find('/') == std::string::npos) {
            data->directory = YES;  // the second attempt lists it
            return -1;
        }
        segmented = true;
        HTTrace(HT_TRACE_PROT, "FTP......... Can't jump directly to location, try multiple CD's instead\n");
        std::vector<std::string> segments = segments_of(spelled);
        std::string file = segments.empty() ? "" : segments.back();
        bool moved = !segments.empty();
        // CWD into every segment except the last, stopping at the first failure. An address with
        // no segments also ends in -2.
        for (size_t i = 0; moved && i + 1 < segments.size(); ++i) {
            std::string name = segments[i];
            if (!command_text(request, name)) return -2;
            moved = HTFTP_send_cmd(con, "CWD", name.c_str()) == 0 && HTFTP_get_response(con, &con->reply) / 100 == 2;
            if (moved) add_location(con, segments[i]);
        }
        if (!moved) {
            HTTrace(HT_TRACE_PROT, "FTP......... Strange error, filename not found?\n");
            return -2;
        }
        if (!command_text(request, file)) return -2;
        if (HTFTP_send_cmd(con, "RETR", file.c_str()) != 0) return -2;
        // A later 425 resend then asks for the file by its own name in the new directory.
        path = file;
    }

    if (accept_data(data) != 0) return -2;
    HTTrace(HT_TRACE_PROT, "FTP......... Receiving file `%s'\n", shown(path).c_str());
    int status = HTParseSocket(data->format, data->net.socket, request);
    if (status == HT_INTERRUPTED) return send_abort(con);
    if (status != HT_LOADED) return -2;
    return transfer_end(data, reply_read);
}

// ---------------------------------------------------------------------------
// Loading

namespace {

// How the transfer ended the stream that stands for the request's output.
struct OutputHold {
    HTStream* target;  // the request's own output stream
    enum { Unused, Freed, Aborted } state;
};

// Stands for the request's output during a load: data passes through, an
// abort passes on at once, but the normal end is held until the server has
// confirmed the transfer, so that a transfer that fails after its data ends
// the output with an abort.
class FTPOutputHold final : public HTStream {
public:
    explicit FTPOutputHold(OutputHold* hold) : hold_(hold) {}
    const char* name() const override { return "FTPOutputHold"; }
    // Records the normal end without ending the request's output. HTLoadFTP decides that
    // afterwards.
    void free() override {
        hold_->state = OutputHold::Freed;
        delete this;
    }
    // Passes the abort on at once, and the output is finished.
    void abort(int error) override {
        hold_->target->abort(error);
        hold_->state = OutputHold::Aborted;
        delete this;
    }
    void put_character(char c) override { hold_->target->put_character(c); }
    void put_string(const char* s) override { hold_->target->put_string(s); }
    void write(const char* buffer, int length) override { hold_->target->write(buffer, length); }
    // Ends the stand-in that no chain took up; the output stays untouched.
    void release() { delete this; }

private:
    OutputHold* hold_;
};

}  // namespace

// Runs the states in order: 1 login, 2 data connection, 3 transfer, 5 closing the data connection
// and logout, and 0 done. Any failure goes to -2. A bad argument gives HT_ERROR before anything is
// pushed. Every other failure adds an Internal entry naming the masked address.
int HTLoadFTP(HTRequest* request) {
    if (!request || !request->anchor) {
        HTTrace(HT_TRACE_PROT, "HTLoadFTP... Bad argument\n");
        return HT_ERROR;
    }
    const char* physical = HTAnchor_physical(request->anchor);
    std::string url = physical ? physical : "";
    HTTrace(HT_TRACE_PROT, "FTP......... Looking for `%s'\n", shown_address(url.c_str()).c_str());
    request->output_started = NO;
    OutputHold hold = {request->output_stream, OutputHold::Unused};
    FTPOutputHold* stand_in = hold.target ? new FTPOutputHold(&hold) : nullptr;
    if (stand_in) request->output_stream = stand_in;

    int status = HT_ERROR;
    HTFTPCtrlCon* ctrl = HTFTP_get_connection(request, url.c_str());
    if (ctrl) {
        // The transfer uses the first data record of the control connection.
        auto* data = static_cast<HTFTPDataCon*>(HTList_objectAt(ctrl->data_cons, 0));
        ctrl->state = 1;
        while (ctrl->state > 0) {
            switch (ctrl->state) {
            case 1:
                ctrl->state = HTFTP_login(ctrl) == 0 ? 2 : -2;
                break;
            case 2:
                ctrl->state = HTFTP_get_data_con(request, data) == 0 ? 3 : -2;
                break;
            case 3: {
                int result = -1;
                // A second attempt runs only after a first result of -1. That covers a temporary
                // reply, or a file that turned out to be a directory.
                for (int attempt = 0; attempt < 2 && result == -1; ++attempt) {
                    if (attempt == 1) {
                        HTTrace(HT_TRACE_PROT, "FTP......... First attempt to get URL failed, let's try again\n");
                        // Data that reached the output is never sent twice;
                        // a new try needs a data connection of its own.
                        if (request->output_started) break;
                        // The old data socket is closed, and passive is reset so that PASV is
                        // tried first again.
                        if (data->net.socket >= 0) close(data->net.socket);
                        data->net.socket = -1;
                        data->passive = 0;
                        if (HTFTP_get_data_con(request, data) != 0) {
                            result = -2;
                            break;
                        }
                    }
                    HTOwnedString relative(HTFTP_get_location(ctrl, url.c_str()));
                    if (!relative) {
                        result = -2;
                        break;
                    }
                    if (data->directory) {
                        // The server type is probed once, before the first listing, so the listing
                        // parser knows the format.
                        if (ctrl->server_type == FTP_UNKNOWN && HTFTP_get_server_type(ctrl) != 0) {
                            result = -2;
                            break;
                        }
                        result = HTFTP_get_dir(ctrl, request, relative.get());
                    } else {
                        result = HTFTP_get_file(ctrl, request, relative.get());
                    }
                }
                // Any result other than 0 counts as failure.
                ctrl->state = result == 0 ? 5 : -2;
                break;
            }
            case 5: {
                int closed = HTFTP_close_data_con(data);
                // The record is freed by the close, so the pointer is dropped right away.
                data = nullptr;
                if (closed != 0 || HTFTP_logout(ctrl) != 0) {
                    ctrl->state = -2;
                    break;
                }
                status = HT_LOADED;
                ctrl->state = 0;
                break;
            }
            default:
                ctrl->state = -2;
            }
        }
        if (ctrl->state == 0) {
            if (HTFTP_close_ctrl_con(ctrl) != 0) status = HT_ERROR;
        } else {
            // A failure reports the server's last reply text in printable form. Without one, it
            // names the host with FTPNoReply, and then the control connection is aborted.
            if (!text_of(ctrl->reply).empty()) {
                HTFTP_error_text(&ctrl->reply);
                std::string text = shown(text_of(ctrl->reply));
                HTErrorAdd(request, HTSev_Fatal, NO, HTErr_FTPServer, text.c_str(), static_cast<int>(text.size()),
                           "HTLoadFTP");
            } else {
                HTAddress* parsed = HTAddress_new(url.c_str(), nullptr);
                std::string text = parsed && parsed->host ? shown(parsed->host) : std::string();
                HTAddress_delete(parsed);
                HTErrorAdd(request, HTSev_Fatal, NO, HTErr_FTPNoReply, text.c_str(), static_cast<int>(text.size()),
                           "HTLoadFTP");
            }
            HTFTP_abort_ctrl_con(ctrl);
            status = HT_ERROR;
        }
    }
    if (status < 0) {
        std::string text = shown_address(url.c_str());
        HTErrorAdd(request, HTSev_Fatal, NO, HTErr_Internal, text.c_str(), static_cast<int>(text.size()), "HTLoadFTP");
    }
    // The request must not keep a pointer to a data record that may be freed.
    request->connection = nullptr;
    // The output is ended exactly once by a chain that took it up: the
    // normal end only when the whole load succeeded. Otherwise it stays the
    // caller's.
    if (hold.state == OutputHold::Unused) {
        if (stand_in) stand_in->release();
        request->output_stream = hold.target;
    } else {
        if (hold.state == OutputHold::Freed) {
            if (status == HT_LOADED)
                hold.target->free();
            else
                hold.target->abort(HT_ERROR);
        }
        request->output_stream = nullptr;
    }
    return status;
}
