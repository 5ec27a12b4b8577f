// HTHandle: request handling, from the request's bytes to the access-log line.
#include "HTHandle.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "HTAAProt.h"
#include "HTAAServ.h"
#include "HTCache.h"
#include "HTConfig.h"
#include "HTDaemon.h"
#include "HTDaemonDIR.h"
#include "HTLog.h"
#include "HTParse.h"
#include "HTRequest.h"
#include "HTScript.h"
#include "HTServer.h"
#include "HTString.h"
#include "HTWriter.h"
#include "timeutil.h"

namespace {

// Out-of-memory reports name the module request handling belongs to.
const char* kModule = "HTDaemonDIR.c";

constexpr int kMaxHops = 10;  // redirections on the fly followed per request

// Resolves the "." and ".." segments of a path, as URL resolution removes
// them; NO when a ".." would climb above the root.
BOOL resolve_dot_segments(std::string& name) {
    if (name.compare(0, 2, "..") == 0) return NO;
    bool absolute = !name.empty() && name[0] == '/';
    std::vector<std::string> segments;
    size_t from = absolute ? 1 : 0;
    for (;;) {
        size_t slash = name.find('/', from);
        segments.push_back(name.substr(from, slash == std::string::npos ? std::string::npos : slash - from));
        if (slash == std::string::npos) break;
        from = slash + 1;
    }
    bool dotted = false;
    for (const auto& segment : segments) dotted = dotted || segment == "." || segment == "..";
    if (!dotted) return YES;

    std::vector<std::string> kept;
    bool directory = false;  // the last segment was a dot segment
    for (const auto& segment : segments) {
        directory = segment == "." || segment == "..";
        if (segment == ".") continue;
        if (segment == "..") {
            if (kept.empty()) return NO;
            kept.pop_back();
            continue;
        }
        kept.push_back(segment);
    }
    std::string out = absolute ? "/" : "";
    for (size_t i = 0; i < kept.size(); ++i) out += (i ? "/" : "") + kept[i];
    if (directory && !kept.empty()) out += "/";
    name = out;
    return YES;
}

// Where the "://" after the scheme of an address on another server stands
// (scheme://host...); npos for any other name.
size_t origin_scheme_end(std::string_view address) {
    size_t scheme = HTSchemeLength(address.data(), address.size());
    return scheme && address.compare(scheme, 3, "://") == 0 ? scheme : std::string_view::npos;
}

// The ids a serving process switched to for this request, once it did.
bool switched = false;
int switched_uid = 0;
int switched_gid = 0;

// What the rules read of the request being served.
HTRuleState request_rules;

// A copy of text (new), fatal when memory runs out.
char* copy_of(const char* text) { return HTStrDup(text, kModule, "HTHandle"); }

// PUT, CHECKIN, POST and DELETE go to the script configured for them.
int call_method_script(HTRequest* request, const char* configured, const char* method_word) {
    if (!configured) {
        std::string message = std::string("This server is not configured to handle ") + method_word;
        return HTLoadError(request, 500, message.c_str());
    }
    HTSACopy(&HTReq.script, configured);
    HTSACopy(&HTReq.pathInfo, HTReq.path);
    // The script acts on exactly the name the decision judged: read as an
    // address, a file name with a '#' in it would be cut to another file's.
    HTSACopy(&HTReq.pathTranslated, HTReq.translated ? HTReq.translated : "");
    return HTCallScript(request);
}

// Whether a request line asks for a CONNECT tunnel, as clients ask a proxy
// for an https: address: a method no table here holds, told apart so that
// the client learns why.
bool asks_for_a_tunnel(const char* request_line) {
    return request_line && strcspn(request_line, " \t") == 7 && strncmp(request_line, "CONNECT", 7) == 0;
}

// Whether the request asks for an https: address, which no rule can make
// this server fetch: it is answered as a tunnel is.
bool asks_for_https(const char* url) {
    return url && HTSchemeLength(url, strlen(url)) == 5 && HTStrNCaseComp(url, "https", 5) == 0;
}

const char* kNoHttps = "This proxy does not carry https: it opens no CONNECT tunnels; fetch https: addresses directly";

// Answers a local document by the request's method.
int answer_by_method(HTRequest* request) {
    HTMethod method = request->method;
    HTTrace(HT_TRACE_ALL, "HTHandle.... method %s\n", HTMethod_name(method));
    set_output_timeout();
    int result = HT_LOADED;
    switch (method) {
        case METHOD_GET:
        case METHOD_HEAD:
        case METHOD_CHECKOUT: {
            // HEAD goes the way of GET, so that its status and header section
            // are those of GET; the HeadStream drops the body.
            // Only a date that could be read can be "not modified".
            time_t modified = 0;
            if (HTReq.ifModifiedSince && HTReq.lastModified) {
                HTOwnedString date(copy_of(HTReq.lastModified));
                modified = parse_http_time(date.get());
            }
            if (modified != 0 && HTReq.ifModifiedSince >= modified) {
                HTReply.status = 304;
                HTReq.reason = "Not modified";
                HTTrace(HT_TRACE_ALL, "Not modified since %s\n", HTReq.lastModified);
                result = send_header_only(request);
            } else {
                result = retrieve_document(request) ? HT_LOADED : HT_ERROR;
            }
            break;
        }
        case METHOD_PUT:
        case METHOD_CHECKIN:
            result = call_method_script(request, HTDaemonSettings.PutScript, "PUT");
            break;
        case METHOD_POST:
            result = call_method_script(request, HTDaemonSettings.PostScript, "POST");
            break;
        case METHOD_DELETE:
            result = call_method_script(request, HTDaemonSettings.DeleteScript, "DELETE");
            break;
        default:
            result = HTLoadErrorFor(request, 501, "Method '%s' invalid or not implemented", HTMethod_name(method));
            break;
    }
    cancel_timeout();
    return result;
}

// A search: the Search script answers it.
int answer_search(HTRequest* request) {
    if (!HTDaemonSettings.Search)
        return HTLoadError(request, 501, "Sorry, this server does not perform searches.");
    if (!HTReq.translated) {
        HTLog_errorText("Translated NULL when should do search");
        return HTLoadError(request, 403, "Sorry, forbidden by rule");
    }
    HTSACopy(&HTReq.pathTranslated, HTReq.translated);
    HTSACopy(&HTReq.pathInfo, HTReq.path);
    HTSACopy(&HTReq.script, HTDaemonSettings.Search);
    return HTCallScript(request);
}

}  // namespace

// Runs the process as the request's user and group when it runs as root. A
// later pass of the same request that needs other ids cannot have them.
HTRunAs run_as_request_user() {
    if (geteuid() != 0) {
        HTTrace(HT_TRACE_ALL, "HTHandle.... Not running as root (uid=%d)\n", static_cast<int>(geteuid()));
        if (!switched) return RUN_AS_DONE;
        int uid = 0, gid = 0;
        std::string name;
        request_ids(&uid, &gid, &name, YES);
        return uid == switched_uid && gid == switched_gid ? RUN_AS_DONE : RUN_AS_OTHER_IDS;
    }
    int uid = 0, gid = 0;
    std::string name;
    request_ids(&uid, &gid, &name, YES);
    switch (switch_user_and_group(name.empty() ? nullptr : name.c_str(), uid, gid)) {
        case SWITCH_DONE:
            switched = true;
            switched_uid = uid;
            switched_gid = gid;
            return RUN_AS_DONE;
        case SWITCH_GROUPS:
        case SWITCH_GID:
            HTLog_errorNumber("Failed to set group id to", gid);
            return RUN_AS_FAILED;
        case SWITCH_UID:
        default:
            HTLog_errorNumber("Failed to set user id to", uid);
            return RUN_AS_FAILED;
    }
}

std::string collapse_slashes(const char* name) {
    std::string_view text(name ? name : "");
    size_t from = 0;
    size_t scheme = origin_scheme_end(text);
    if (scheme != std::string_view::npos) {
        from = text.find('/', scheme + 3);
        if (from == std::string_view::npos) return std::string(text);
    }
    std::string out(text.substr(0, from));
    for (size_t i = from; i < text.size(); ++i)
        if (text[i] != '/' || out.size() == from || out.back() != '/') out += text[i];
    return out;
}

void reset_request_state() {
    char** owned[] = {&HTReq.requestLine, &HTReq.url,          &HTReq.path,       &HTReq.translated,
                      &HTReq.script,      &HTReq.pathTranslated, &HTReq.location, &HTReq.lastModified,
                      &HTReq.expires,     &HTReq.metaFile,     &HTReq.authParams, &HTReq.extraHeaders,
                      &HTReq.userAgent,   &HTReq.referer,      &HTReq.keywords,   &HTReq.pathInfo,
                      &HTReq.clientProtocol};
    for (char** field : owned) HTReq_set(field, nullptr);
    free(HTProxyHeaders);
    HTProxyHeaders = nullptr;
    HTReq = {};
    HTReply = {};
    switched = false;
    request_rules = {};
}

HTRuleState& request_rule_state() { return request_rules; }

std::string normalise_origin(const HTAddress* parsed, BOOL keep_login) {
    int form = HT_ADDRESS_TYPE | HT_ADDRESS_SEARCH;
    if (keep_login && strcmp(parsed->access, "ftp") == 0) form |= HT_ADDRESS_LOGIN;
    HTOwnedString spelled(HTAddress_string(parsed, form));
    return spelled.get();
}

const char* forwarded_address(const HTRuleName& last) {
    return last.forwarded.empty() ? HTReq.url : last.forwarded.c_str();
}

const char* forwarded_address() { return forwarded_address(request_rules.last); }

namespace {

// What the rules read of a name: the path they judge, the query apart and,
// for an address with a scheme, the loader's spelling of it.
struct RulesReading {
    std::string path;           // what the rules judge
    bool has_keywords = false;  // a '?' and the query after it
    std::string keywords;
    std::string forwarded;       // the loader's spelling; "" for a name without scheme
    bool refused = false;        // a bad request (DOT-DOT IN URL): reason says why
    const char* reason = nullptr;  // NULL for the default reason (a climb above the root)
    bool unparsed = false;       // refused by the parse: nothing of it is judged
};

// The reason of a refusal by the parse; it outlives the request's reply.
const char* parse_refusal(const char* why) {
    static std::string refusal;
    refusal = std::string("Bad request - ") + why;
    return refusal.c_str();
}

// Why the origin would read a name it is sent (an http path, an ftp name,
// a gopher type and selector; decoded once) as another name than the rules
// judge, or NULL. An http origin may route the path as it is sent, its dot
// segments and runs of slashes in it; many ftp servers expand a segment
// that begins with '~' to a home directory and glob a name; gopher servers
// decode a selector's escapes once more.
const char* read_again_refusal(const std::string& scheme, const std::string& name) {
    if (scheme == "ftp" && name.find_first_of("*?[{") != std::string::npos)
        return "Bad request - the ftp name holds a glob character (* ? [ {), which the server may expand to "
               "other names";
    if (scheme == "gopher" && name.find('%', 2) != std::string::npos)
        return "Bad request - the gopher selector holds a '%' once decoded, which the server would decode again";
    if (scheme != "http" && scheme != "ftp") return nullptr;
    for (size_t from = 1; from <= name.size();) {
        size_t slash = std::min(name.find('/', from), name.size());
        std::string_view segment(name.data() + from, slash - from);
        if (scheme == "ftp" && !segment.empty() && segment[0] == '~')
            return "Bad request - a segment of the ftp name begins with '~', which the server may read as a "
                   "home directory";
        // A dot segment with parameters ("..;x") is one too to a server
        // that drops them, and a backslash is a slash to many.
        const std::string_view bare = segment.substr(0, segment.find(';'));
        if (scheme == "http" && (bare == "." || bare == ".."))
            return "Bad request - the path holds a \".\" or \"..\" segment (written or escaped), which the "
                   "origin may read as written";
        if (scheme == "http" && segment.find('\\') != std::string_view::npos)
            return "Bad request - the path holds a backslash (written or escaped), which the origin may read as "
                   "a slash";
        if (scheme == "http" && segment.empty() && slash < name.size())
            return "Bad request - the path holds a run of slashes, which the origin may read as written (write "
                   "one slash)";
        from = slash + 1;
    }
    return nullptr;
}

// Reads a name as the rules will judge it: text as a client writes an
// address or a path (escapes undecoded, the query after the first '?').
// shown names it in traces.
RulesReading read_for_rules(const std::string& text, const char* shown) {
    RulesReading out;
    std::string address = text;
    // An address with a scheme is read once, by the one parse, before any
    // rule runs: what does not fit is a bad request. The rules see its
    // scheme in lower case, its host and port in the one form a connection
    // reaches, and only its path decoded below; never user information, an
    // ftp type parameter or a fragment.
    std::string origin;
    // What an ftp, gopher or news loader will send, or the path an http
    // origin will read: the rules judge exactly that, or the address is
    // refused here.
    HTOwnedString sent_name;
    bool news = false;
    std::string scheme;
    bool sent_whole = false;  // the loader sends the decoded name itself (ftp, gopher)
    if (HTSchemeLength(address.c_str(), address.size())) {
        const char* why = nullptr;
        HTAddress* parsed = HTAddress_new(address.c_str(), &why);
        if (parsed) {
            sent_name.reset(HTAddress_name(parsed, &why));
            scheme = parsed->access;
            news = scheme == "news";
            sent_whole = strcmp(parsed->access, "ftp") == 0 || strcmp(parsed->access, "gopher") == 0;
            if (why) {
                HTAddress_delete(parsed);
                parsed = nullptr;
            }
        }
        if (!parsed) {
            HTOwnedString masked(HTMaskPassword(shown));
            HTTrace(HT_TRACE_ALL, "Illegal..... address \"%s\": %s\n", HTPrintable(masked.get()).c_str(), why);
            out.refused = out.unparsed = true;
            out.reason = parse_refusal(why);
            return out;
        }
        HTOwnedString target(HTAddress_target(parsed));
        if (parsed->host) {
            HTOwnedString authority(HTAddress_authority(parsed, 0));
            origin = std::string(parsed->access) + "://" + authority.get();
            address = target.get();
            out.forwarded = normalise_origin(parsed, YES);
        } else {
            address = std::string(parsed->access) + ":" + target.get();
            out.forwarded = normalise_origin(parsed, NO);
        }
        HTAddress_delete(parsed);
    }
    size_t query = address.find('?');
    HTOwnedString path(copy_of(address.substr(0, query).c_str()));
    if (query != std::string::npos) {
        out.has_keywords = true;
        out.keywords = address.substr(query + 1);
    }
    if (!HTWellEscaped(path.get())) {
        // Decoded, such a '%' would name another file than the one asked for.
        HTOwnedString masked(HTMaskPassword(shown));
        HTTrace(HT_TRACE_ALL, "Illegal..... bad escape in the path of \"%s\"\n", HTPrintable(masked.get()).c_str());
        out.refused = true;
        out.reason = "Bad request - the path holds a '%' that begins no escape (write it %25)";
    }
    if (HTUnEscapeLength(path.get()) != strlen(path.get()) && !out.refused) {
        // A NUL byte would make the rest of the name disappear.
        HTOwnedString masked(HTMaskPassword(shown));
        HTTrace(HT_TRACE_ALL, "Illegal..... NUL byte in the path of \"%s\"\n", HTPrintable(masked.get()).c_str());
        out.refused = true;
        out.reason = "Bad request - URL holds a NUL byte";
    }
    if (news && sent_name && !out.refused) {
        // A news name is no path: the rules see the one name the loader
        // sends, and the loader is handed that name.
        out.path = std::string("news:") + sent_name.get();
        HTOwnedString escaped(HTEscape(sent_name.get(), ESCAPE_KEEP_PATH));
        std::string name = escaped.get();
        if (name.compare(0, 2, "//") == 0) name.replace(0, 1, "%2F");  // no authority
        out.forwarded = "news:" + name;
        return out;
    }
    // Only the path is simplified: the host part stays as read above. The
    // path of an address on another server loses its runs of slashes and
    // its dot segments, as its server reads them, and nothing else: a name
    // in it ("/x:/news:A", "/x://H/") is another server's to read.
    std::string resolved = collapse_slashes(path.get());
    if (origin.empty()) {
        char* simplified = HTSimplify(copy_of(resolved.c_str()));
        resolved = simplified ? simplified : "";
        free(simplified);
    }
    if (!out.refused && !resolved.empty() && !resolve_dot_segments(resolved)) {
        HTTrace(HT_TRACE_ALL, "Illegal..... attempt to use /../ (\"%s\")\n", HTPrintable(resolved.c_str()).c_str());
        out.refused = true;
    }
    if (!out.refused && sent_whole && sent_name && resolved != sent_name.get()) {
        // An ftp or gopher name is sent as it is written: one that the rules
        // would judge in another spelling is not sent at all.
        HTTrace(HT_TRACE_ALL, "Illegal..... name \"%s\" is not in its one spelling\n",
                HTPrintable(sent_name.get()).c_str());
        out.refused = true;
        out.reason = "Bad request - the name would be judged in another spelling (an empty, \".\" or \"..\" "
                     "segment)";
    }
    if (!out.refused) {
        // The origin may read what is sent once more: an http path as it is
        // sent, an ftp name with its home directories and globs expanded, a
        // gopher selector decoded again.
        const std::string sent = sent_whole && sent_name ? sent_name.get() : origin.empty() ? "" : path.get();
        out.reason = read_again_refusal(scheme, sent);
        if (out.reason) {
            HTTrace(HT_TRACE_ALL, "Illegal..... name \"%s\" would be read as another\n",
                    HTPrintable(sent.c_str()).c_str());
            out.refused = true;
        }
    }
    out.path = origin + resolved;
    return out;
}

}  // namespace

void split_request_url() {
    char** derived[] = {&HTReq.path,     &HTReq.keywords,       &HTReq.translated, &HTReq.script,
                        &HTReq.pathInfo, &HTReq.pathTranslated, &HTReq.location};
    for (char** field : derived) {
        free(*field);
        *field = nullptr;
    }
    request_rules = {};
    if (!HTReq.url) return;
    RulesReading reading = read_for_rules(HTReq.url, HTReq.url);
    if (reading.refused) {
        HTReq.aaStatus = HTAA_BAD_NAME;
        if (reading.reason) HTReq.reason = reading.reason;
    }
    if (reading.unparsed) {
        HTReq.path = copy_of(HTReq.url);
        return;
    }
    request_rules.client = {reading.path, reading.forwarded};
    request_rules.last = request_rules.client;
    if (reading.has_keywords) HTReq.keywords = copy_of(reading.keywords.c_str());
    HTReq.path = copy_of(reading.path.c_str());
}

namespace {

// What an address rebuilt from a rule's result takes of the client's own,
// as the client wrote it: for a gopher address its search ("%09" and the
// words), then its query ("?" and HTReq.keywords); "" when it has none.
std::string client_search_and_query(bool gopher) {
    std::string tail;
    HTAddress* client = gopher && HTReq.url ? HTAddress_new(HTReq.url, nullptr) : nullptr;
    if (client && client->search) tail += std::string("%09") + client->search;
    HTAddress_delete(client);
    if (HTReq.keywords) tail += std::string("?") + HTReq.keywords;
    return tail;
}

}  // namespace

BOOL judge_rule_result(char** working, HTRuleState& rules) {
    const std::string name = *working ? *working : "";
    size_t scheme = HTSchemeLength(name.c_str(), name.size());
    if (!scheme || HTStrNCaseComp(name.c_str(), "file:", 5) == 0) return YES;
    // The rules hold a name decoded: its authority runs to the first '/',
    // and all of it after that is path, a '?' or '#' in it included.
    // Escaped again, with the client's query after it, it is read as a
    // client's address is.
    size_t from = scheme + 1;
    if (name.compare(scheme, 3, "://") == 0) {
        from = std::min(name.find('/', scheme + 3), name.size());
        if (name.find_first_of("?#", scheme + 3) < from) {
            HTOwnedString masked(HTMaskPassword(name.c_str()));
            HTTrace(HT_TRACE_ALL, "Illegal..... rule result \"%s\": a '?' or '#' before its path\n",
                    HTPrintable(masked.get()).c_str());
            HTReq.aaStatus = HTAA_BAD_NAME;
            HTReq.reason = "Bad request - a rule made an address with a '?' or '#' in its host part";
            return NO;
        }
    }
    HTOwnedString escaped(HTEscape(name.c_str() + from, ESCAPE_KEEP_PATH));
    std::string address = name.substr(0, from) + escaped.get();
    const bool gopher = HTStrNCaseComp(name.c_str(), "gopher:", 7) == 0 && name.find('\t') == std::string::npos;
    address += client_search_and_query(gopher);
    RulesReading reading = read_for_rules(address, name.c_str());
    if (reading.refused) {
        HTReq.aaStatus = HTAA_BAD_NAME;
        HTReq.reason = reading.reason ? reading.reason : "Bad request - a rule made a name that climbs above the root";
        return NO;
    }
    rules.last = {reading.path, reading.forwarded};
    if (reading.path != name) {
        HTOwnedString masked(HTMaskPassword(name.c_str()));
        HTTrace(HT_TRACE_ALL, "Read........ rule result \"%s\" as \"%s\"\n", HTPrintable(masked.get()).c_str(),
                HTPrintable(reading.path.c_str()).c_str());
        free(*working);
        *working = copy_of(reading.path.c_str());
    }
    return YES;
}

const char* judged_address() { return request_rules.last.judged.c_str(); }

int HTHandle(int socket) {
    reset_request_state();

    HTInputSocket* input = HTInputSocket_new(socket);
    set_input_timeout();
    HTRequest* request = HTReadRequest(input);
    cancel_timeout();

    int hops = 0;
    if (!request) {
        HTLog_errorText("Request parsing failed fatally");
    } else {
        HTLog_watchRequest(request);
        HTReq.socket = socket;
        request->body_input = input;
        HTWriter_resetSentBytes();
        request->output_stream = HTWriter_newNoClose(socket);
        // No reply to HEAD has a body, refusals and error pages included.
        if (request->method == METHOD_HEAD) request->output_stream = HTHeadStream(request->output_stream);

        set_output_timeout();  // a refusal is sent under the reply's time-out
        if (!request->method) {
            if (const char* refusal = HTRequestRefusal())
                HTLoadError(request, HTRequestRefusalStatus(), refusal);
            else if (asks_for_a_tunnel(HTReq.requestLine))
                HTLoadRefusal(request, 501, kNoHttps, HT_LOG_NO_TUNNEL_TAG, "-- this proxy opens no CONNECT tunnels");
            else if (HTReq.requestLine)
                HTLoadErrorFor(request, 400, "Invalid request \"%s\" (unknown method)", HTReq.requestLine);
            else
                HTLoadError(request, 400, "Invalid request -- completely unable to parse it");
        } else if (HTDaemonSettings.MethodDisabled[request->method]) {
            HTLoadErrorFor(request, 403, "Method %s is disabled on this server", HTMethod_name(request->method));
        } else if (!HTReq.url) {
            HTLoadErrorFor(request, 400, "Invalid request \"%s\"", HTReq.requestLine);
        } else {
            for (;;) {
                // Translation and authorization are bounded like the reply:
                // the dispatch below re-arms or replaces this alarm.
                set_output_timeout();
                if (asks_for_https(HTReq.url)) {
                    HTLoadError(request, 501, kNoHttps);
                    break;
                }
                int status = HTAA_checkRequest(request);
                HTReply.status = status;
                if (status != 200 && status != 302) {
                    HTLoadError(request, status, HTAA_reasonText(request));
                    break;
                }
                HTRunAs run_as = run_as_request_user();
                if (run_as == RUN_AS_FAILED) break;  // no reply with the privileges still held
                if (run_as == RUN_AS_OTHER_IDS) {
                    HTLoadError(request, 500, "The redirected document must be served as another user");
                    break;
                }

                int result;
                if (HTReq.aaStatus == HTAA_OK_GATEWAY) {
                    result = serve_proxy_request(request);
                } else if (HTReq.aaStatus == HTAA_OK_REDIRECT) {
                    set_output_timeout();
                    result = send_redirection(request);
                    cancel_timeout();
                } else if (HTReq.script) {
                    result = HTCallScript(request);
                } else if (HTReq.keywords) {
                    result = answer_search(request);
                } else {
                    result = answer_by_method(request);
                }
                cancel_timeout();

                if (result != HT_REDIRECTED_ON_FLY) break;
                HTTrace(HT_TRACE_ALL, "Redirection. on the fly for \"%s\"\n", HTLog_escaped(HTReq.location).c_str());
                if (++hops > kMaxHops) {
                    free(HTReq.location);  // the refusal leads nowhere
                    HTReq.location = nullptr;
                    HTLoadError(request, 501, "Too many redirection-on-the-fly hops, max 10 (probably looping)");
                    break;
                }
                if (request->method != METHOD_GET && request->method != METHOD_HEAD) request->method = METHOD_GET;
                // The next hop has no body: the client's was the first hop's.
                request->content_length = 0;
                request->content_type = nullptr;
                HTReq_set(&HTReq.url, HTReq.location);
                HTReq.location = nullptr;
                // The rules find the protection of the new address afresh.
                clear_decision();
                split_request_url();
            }
        }
    }

    set_log_timeout();
    count_cut_reply();  // a cut reply is logged with what the client took
    HTLog_writeAccess(request);
    if (request) {
        // A reply that was never sent (a failed switch of user) still ends
        // the stream, without writing anything.
        if (request->output_stream) request->output_stream->abort(0);
        request->output_stream = nullptr;
        request->body_input = nullptr;
    }
    HTInputSocket_free(input);
    HTRequest_delete(request);
    cancel_timeout();
    return 0;
}
