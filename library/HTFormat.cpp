// HTFormat: conversions and presentations, accept lists and ranking, the
// stream stack, the copy loops and the NetToText stream.
#include "HTFormat.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <climits>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "HTError.h"
#include "HTFWriter.h"
#include "HTFile.h"
#include "HTFormatInternal.h"
#include "HTGuess.h"
#include "HTString.h"
#include "HTTCP.h"

using namespace format_internal;

// The list that choose_conversion, own_conversion and HTStackValue search after the request's own
// conversions; a record of the request's list wins every tie with one of this list.
HTList* HTGlobalConversions = nullptr;
// Divides the time cost in HTStackValue; zero leaves the cost out. With secs 1, secs_per_byte
// 0.001 and 1000 bytes, the value drops by 2 / 1e10, so by default quality decides nearly alone.
float HTTimeScale = 1e10f;
// When YES, HTParseSocket copies every body byte for byte, whatever its type.
BOOL HTSourceMode = NO;

namespace {

// Gives trace and error texts a printable name when an atom has none.
const char* name_of(const HTAtom* a) {
    const char* n = HTAtom_name(a);
    return n ? n : "(null)";
}

int count_stars(const char* s) { return static_cast<int>(std::count(s, s + strlen(s), '*')); }

}  // namespace

// ---------------------------------------------------------------------------
// Registration

void HTSetPresentation(HTList* list, const char* representation, const char* command,
                       float quality, float secs, float secs_per_byte) {
    if (!list || !representation) {
        HTTrace(HT_TRACE_ALL, "HTSetPresentation Bad argument\n");
        return;
    }
    // Every presentation outputs "kiv/present" through HTSaveAndExecute; the command is copied,
    // and HTPresentation_deleteAll frees the copy.
    auto* pres = static_cast<HTPresentation*>(
        HTCalloc(sizeof(HTPresentation), kModule, "HTSetPresentation"));
    pres->rep = HTAtom_for(representation);
    pres->rep_out = HTAtom_for("kiv/present");
    pres->converter = HTSaveAndExecute;
    pres->command = HTStrDup(command, kModule, "HTSetPresentation");
    pres->quality = quality;
    pres->secs = secs;
    pres->secs_per_byte = secs_per_byte;
    HTList_addObject(list, pres);
}

void HTSetConversion(HTList* list, const char* rep_in, const char* rep_out, HTConverter* converter,
                     float quality, float secs, float secs_per_byte) {
    if (!list || !rep_in || !rep_out) {
        HTTrace(HT_TRACE_ALL, "HTSetConversion Bad argument\n");
        return;
    }
    auto* pres = static_cast<HTPresentation*>(
        HTCalloc(sizeof(HTPresentation), kModule, "HTSetConversion"));
    pres->rep = HTAtom_for(rep_in);
    pres->rep_out = HTAtom_for(rep_out);
    pres->converter = converter;
    // Stays NULL so that HTPresentation_deleteAll's free of it does nothing.
    pres->command = nullptr;
    pres->quality = quality;
    pres->secs = secs;
    pres->secs_per_byte = secs_per_byte;
    HTList_addObject(list, pres);
}

// Frees each record's command and the record, then the list itself; the caller must drop its
// pointer to the list afterwards.
void HTPresentation_deleteAll(HTList* list) {
    if (!list) return;
    HTList* cur = list;
    while (auto* pres = static_cast<HTPresentation*>(HTList_nextObject(&cur))) {
        ::free(pres->command);
        ::free(pres);
    }
    HTList_delete(list);
}

void HTAcceptNode_free(HTAcceptNode* node) { ::free(node); }

// The caller's string is lower-cased in place before the atom is made, so "GZIP" and "gzip" give
// the same atom, as HTEncodingValue's identity test against an encoding atom needs.
void HTAcceptEncoding(HTList* list, char* encoding, float quality) {
    if (!list || !encoding || !*encoding) return;
    for (char* p = encoding; *p; ++p)
        *p = HTAsciiLower(*p);
    auto* node = static_cast<HTAcceptNode*>(HTCalloc(sizeof(HTAcceptNode), kModule, "HTAcceptEncoding"));
    node->atom = HTAtom_for(encoding);
    node->quality = quality;
    HTList_addObject(list, node);
}

// The case is kept here; HTLanguageMatch ignores it, while HTLanguageValue's exact test compares
// atoms.
void HTAcceptLanguage(HTList* list, const char* language, float quality) {
    if (!list || !language || !*language) return;
    auto* node = static_cast<HTAcceptNode*>(HTCalloc(sizeof(HTAcceptNode), kModule, "HTAcceptLanguage"));
    node->atom = HTAtom_for(language);
    node->quality = quality;
    HTList_addObject(list, node);
}

// ---------------------------------------------------------------------------
// Matching and values

HTAtom* HTMediaType(HTAtom* type) {
    // Parameters after ';' are cut, blanks dropped and the rest lower-cased: "Text/HTML;
    // charset=x" becomes "text/html". The same atom comes back when nothing changes or nothing is
    // left (";x").
    const char* name = HTAtom_name(type);
    if (!name) return type;
    std::string media;
    for (const char* p = name; *p && *p != ';'; ++p)
        if (*p != ' ' && *p != '\t') media += HTAsciiLower(*p);
    if (media.empty() || media == name) return type;
    return HTAtom_for(media.c_str());
}

namespace {

// Whether a format record's type stands for this media type.
bool same_type(HTAtom* record, HTAtom* media) { return HTMediaType(record) == media; }

}  // namespace

// Only a template holding '*' can match; two equal types without one give NO, so each caller tests
// same_type first.
BOOL HTMIMEMatch(HTAtom* tmplate, HTAtom* actual) {
    const char* t = HTAtom_name(HTMediaType(tmplate));
    const char* a = HTAtom_name(HTMediaType(actual));
    if (!t || !a) return NO;
    if (!strcmp(t, "*")) return YES;
    if (!strchr(t, '*')) return NO;
    const char* t_slash = strchr(t, '/');
    const char* a_slash = strchr(a, '/');
    if (!t_slash || !a_slash) return NO;
    const char* t_sub = t_slash + 1;
    const char* a_sub = a_slash + 1;
    const bool main_wild = t_slash > t && t_slash[-1] == '*';
    const bool sub_wild = !strcmp(t_sub, "*");
    if (main_wild && (sub_wild || !strcmp(t_sub, a_sub))) return YES;
    if (sub_wild && t_slash - t == a_slash - a && !strncmp(t, a, static_cast<size_t>(t_slash - t)))
        return YES;
    return NO;
}

// With subtags on both sides the whole names must agree ("en_US" against "en_GB" gives NO);
// otherwise only the parts before '_' are compared, so "en" matches "en_GB", ignoring case.
BOOL HTLanguageMatch(HTAtom* tmplate, HTAtom* actual) {
    const char* t = HTAtom_name(tmplate);
    const char* a = HTAtom_name(actual);
    if (!t || !a) return NO;
    const char* t_us = strchr(t, '_');
    const char* a_us = strchr(a, '_');
    if (t_us && a_us) return HTStrCaseComp(t, a) ? NO : YES;
    size_t t_len = t_us ? static_cast<size_t>(t_us - t) : strlen(t);
    size_t a_len = a_us ? static_cast<size_t>(a_us - a) : strlen(a);
    return t_len == a_len && !HTStrNCaseComp(t, a, static_cast<int>(t_len)) ? YES : NO;
}

// The first record of exactly this media type gives its quality at once; otherwise the last
// wildcard match met counts; -1 when nothing matches, which makes HTRank drop the variant.
float HTTypeValue(HTAtom* type, HTList* presentations) {
    if (!type || !presentations) return -1;
    type = HTMediaType(type);
    float value = -1;
    HTList* cur = presentations;
    while (auto* pres = static_cast<HTPresentation*>(HTList_nextObject(&cur))) {
        if (same_type(pres->rep, type)) return pres->quality;
        if (HTMIMEMatch(pres->rep, type)) value = pres->quality;
    }
    return value;
}

float HTLanguageValue(HTAtom* language, HTList* accepted) {
    // Languages nobody listed, and variants without a language, are worth 0.1.
    if (!language || HTList_isEmpty(accepted)) return 0.1f;
    float value = 0.1f;
    HTList* cur = accepted;
    while (auto* node = static_cast<HTAcceptNode*>(HTList_nextObject(&cur))) {
        if (node->atom == language) return node->quality;
        if (HTLanguageMatch(node->atom, language)) value = node->quality;
    }
    return value;
}

float HTEncodingValue(HTAtom* encoding, HTList* accepted) {
    // The identity encodings are always worth 1.0, as is an encoding that no entry matches.
    if (!encoding || HTList_isEmpty(accepted)) return 1.0f;
    const char* name = HTAtom_name(encoding);
    if (name && (!strcmp(name, "7bit") || !strcmp(name, "8bit") || !strcmp(name, "binary")))
        return 1.0f;
    float value = 1.0f;
    HTList* cur = accepted;
    while (auto* node = static_cast<HTAcceptNode*>(HTList_nextObject(&cur))) {
        if (node->atom == encoding) return node->quality;
        if (HTMIMEMatch(node->atom, encoding)) value = node->quality;
    }
    return value;
}

// NO for equal counts, so two records with the same number of stars are told apart by quality.
BOOL HTFewerStars(HTAtom* a, HTAtom* b) {
    const char* an = HTAtom_name(a);
    const char* bn = HTAtom_name(b);
    if (!an || !bn) return NO;
    return count_stars(an) < count_stars(bn) ? YES : NO;
}

// A variant's quality becomes type times language times encoding times its own: 1.0 * 0.5 * 1.0 *
// 0.8 gives 0.4. Without an accepted-types list every type is worth -1 and every variant is
// dropped and freed.
BOOL HTRank(HTList* variants, HTList* accepted_types, HTList* accepted_languages,
            HTList* accepted_encodings) {
    if (!variants) return NO;

    // Rate every variant; those whose type nobody accepts go.
    std::vector<HTContentDesc*> kept;
    std::vector<HTContentDesc*> dropped;
    HTList* cur = variants;
    while (auto* d = static_cast<HTContentDesc*>(HTList_nextObject(&cur))) {
        float t = HTTypeValue(d->content_type, accepted_types);
        float l = HTLanguageValue(d->content_language, accepted_languages);
        float e = HTEncodingValue(d->content_encoding, accepted_encodings);
        if (t <= 0) {
            dropped.push_back(d);
        } else {
            d->quality = t * l * e * d->quality;
            kept.push_back(d);
        }
    }
    // Removed only after the walk, so the list cursor never stands on a freed node.
    for (HTContentDesc* d : dropped) {
        HTList_removeObject(variants, d);
        HTContentDesc_free(d);
    }

    // Order the survivors, best first, keeping the order of equals, and put
    // them back into the list's own nodes.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const HTContentDesc* x, const HTContentDesc* y) { return x->quality > y->quality; });
    // The sorted records are written back into the existing nodes from the one after the head,
    // which carries no object; the removals have left one node for each kept record.
    size_t i = 0;
    for (HTList* node = variants->next; node && i < kept.size(); node = node->next)
        node->object = kept[i++];

    if (HTTraceOn()) {
        HTTrace(HT_TRACE_ALL, "Ranking.....\n");
        HTTrace(HT_TRACE_ALL, "\nRANK QUALITY CONTENT-TYPE         LANGUAGE ENCODING    FILE\n");
        int rank = 1;
        for (const HTContentDesc* d : kept) {
            auto field = [](const HTAtom* a) { return a && a->name ? a->name : "-"; };
            HTTrace(HT_TRACE_ALL, "%d.   %.4f  %-20.20s %-8.8s %-10.10s %s\n", rank++, d->quality,
                    field(d->content_type), field(d->content_language), field(d->content_encoding),
                    d->filename ? d->filename : "-");
        }
    }
    // YES while at least one variant is left in the list.
    return kept.empty() ? NO : YES;
}

// ---------------------------------------------------------------------------
// The stream stack

namespace {

// The conversion the stream stack takes from a media type to a wanted one:
// the request's list first, then the global one; fewer stars in the input
// format win, then the higher quality, then the record met first.
HTPresentation* choose_conversion(HTAtom* type, HTAtom* wanted, HTRequest* request) {
    HTPresentation* choice = nullptr;
    HTList* lists[] = {request->conversions, HTGlobalConversions};
    for (HTList* list : lists) {
        HTList* cur = list;
        while (auto* pres = static_cast<HTPresentation*>(HTList_nextObject(&cur))) {
            // Input and output each match exactly or through a wildcard template in the record.
            bool in_ok = same_type(pres->rep, type) || HTMIMEMatch(pres->rep, type);
            bool out_ok = same_type(pres->rep_out, wanted) || HTMIMEMatch(pres->rep_out, wanted);
            if (!in_ok || !out_ok) continue;
            if (!choice || HTFewerStars(pres->rep, choice->rep)) {
                choice = pres;
            } else if (!HTFewerStars(choice->rep, pres->rep) && pres->quality > choice->quality) {
                choice = pres;
            }
        }
    }
    return choice;
}

// The conversion of data that already has the wanted type: one registered
// for exactly that type into itself (a program's filter of what it shows
// as it is), else none, and the data goes out as it came.
HTPresentation* own_conversion(HTAtom* type, HTRequest* request) {
    // The first exact record in list order wins; quality is not weighed here.
    HTList* lists[] = {request->conversions, HTGlobalConversions};
    for (HTList* list : lists) {
        HTList* cur = list;
        while (auto* pres = static_cast<HTPresentation*>(HTList_nextObject(&cur)))
            if (same_type(pres->rep, type) && same_type(pres->rep_out, type)) return pres;
    }
    return nullptr;
}

}  // namespace

BOOL HTStreamStack_reads(HTAtom* rep_in, HTRequest* request) {
    if (!rep_in || !request) return NO;
    HTAtom* type = HTMediaType(rep_in);
    HTAtom* wanted = HTMediaType(request->output_format);
    if (wanted == HTAtom_for("*/*")) return NO;
    // The same choice HTStreamStack makes, so the answer fits the stack that will be built.
    HTPresentation* choice = wanted == type ? own_conversion(type, request) : choose_conversion(type, wanted, request);
    if (!choice || !choice->converter) return NO;
    // The converters that hand the data on, or into a file, as it came.
    static HTConverter* const keep_bytes[] = {HTPassThrough, SaveLocally, CacheWriter, HTSaveAndCallback,
                                              HTSaveAndExecute};
    for (HTConverter* converter : keep_bytes)
        if (choice->converter == converter) return NO;
    return YES;
}

// Marks output as started before anything else; only the failure below clears the mark again, a
// NULL from a converter leaves it set.
HTStream* HTStreamStack(HTAtom* rep_in, HTRequest* request, BOOL guess) {
    if (!rep_in || !request) {
        HTTrace(HT_TRACE_ALL, "StreamStack. Bad argument\n");
        return nullptr;
    }
    HTAtom* out = request->output_format;
    request->output_started = YES;
    HTTrace(HT_TRACE_ALL, "StreamStack. Constructing stream stack for %s to %s\n", name_of(rep_in),
            name_of(out));

    // Matched as media types; the converter gets the formats as they came.
    HTAtom* type = HTMediaType(rep_in);
    HTAtom* wanted = HTMediaType(out);
    // Only with guess set does an unknown type go to the guessing stream, which decides the type
    // from the data.
    if (guess && type == HTAtom_for("kiv/unknown")) {
        HTTrace(HT_TRACE_ALL, "Returning... guessing stream\n");
        return HTGuess_new(request);
    }
    // Output of any type takes the data unchanged.
    if (wanted == HTAtom_for("*/*")) return request->output_stream;
    // Equal types need no conversion unless a filter of that type into itself is registered.
    if (wanted == type) {
        HTPresentation* own = own_conversion(type, request);
        if (!own || !own->converter) return request->output_stream;
        return own->converter(request, own->command, rep_in, out, request->output_stream);
    }

    if (HTPresentation* choice = choose_conversion(type, wanted, request)) {
        if (choice->rep == HTAtom_for("*/*"))
            HTTrace(HT_TRACE_ALL, "StreamStack. Don't know how to handle this, so put out %s to %s\n",
                    name_of(rep_in), name_of(out));
        // A record without converter gives NULL with no error entry.
        if (!choice->converter) return nullptr;
        return choice->converter(request, choice->command, rep_in, out, request->output_stream);
    }

    std::string text = "Can't convert from ";
    text += name_of(rep_in);
    text += " to ";
    text += name_of(out);
    HTErrorAdd(request, HTSev_Fatal, NO, HTErr_NotImplemented, text.c_str(), static_cast<int>(text.size()),
               "HTStreamStack");
    // No stream was built, so the request is marked as not having started output.
    request->output_started = NO;
    return nullptr;
}

// Only records of exactly the input type count, the output may match through a wildcard; the first
// such record in list order decides. 0 when no conversion is needed, -1e30 when none exists.
float HTStackValue(HTList* list, HTAtom* rep_in, HTAtom* rep_out, float initial_value, long length) {
    HTTrace(HT_TRACE_ALL, "StackValue.. Evaluating stream stack for %s worth %.3f to %s\n",
            name_of(rep_in), initial_value, name_of(rep_out));
    rep_in = HTMediaType(rep_in);
    rep_out = HTMediaType(rep_out);
    if (rep_out == HTAtom_for("*/*") || rep_out == rep_in) return 0;
    HTList* lists[] = {list, HTGlobalConversions};
    for (HTList* l : lists) {
        HTList* cur = l;
        while (auto* pres = static_cast<HTPresentation*>(HTList_nextObject(&cur))) {
            if (!same_type(pres->rep, rep_in)) continue;
            if (!same_type(pres->rep_out, rep_out) && !HTMIMEMatch(pres->rep_out, rep_out)) continue;
            float value = initial_value * pres->quality;
            // The estimated seconds, scaled by HTTimeScale, are taken from the value.
            if (HTTimeScale != 0)
                value -= (static_cast<float>(length) * pres->secs_per_byte + pres->secs) / HTTimeScale;
            return value;
        }
    }
    return -1e30f;
}

// ---------------------------------------------------------------------------
// Pumps

int HTCopySocketToStream(int socket, HTStream* sink) {
    if (!sink) {
        HTTrace(HT_TRACE_ALL, "Socket Copy. Bad argument\n");
        return -1;
    }
    return copy_socket(socket, nullptr, sink, nullptr, nullptr);
}

int HTCopyFileToStream(FILE* fp, HTStream* sink) {
    if (!fp || !sink) {
        HTTrace(HT_TRACE_ALL, "File Copy... Bad argument\n");
        return -1;
    }
    // One buffer for the life of the process.
    static char* buffer = nullptr;
    // Made on the first call and kept for later calls.
    if (!buffer) buffer = static_cast<char*>(HTMalloc(INPUT_BUFFER_SIZE, kModule, "HTCopyFileToStream"));
    int count = 0;
    for (;;) {
        size_t n = fread(buffer, 1, INPUT_BUFFER_SIZE, fp);
        if (n > 0) {
            sink->write(buffer, static_cast<int>(n));
            count = add_count(count, static_cast<long>(n));
        }
        // A full block means more may follow; error and end of file are only looked at after a
        // short read.
        if (n == INPUT_BUFFER_SIZE) continue;
        // A read cut by a signal clears the stream's error and reads on; any other error returns
        // -1 with errno as the read left it, restored after the trace.
        if (ferror(fp)) {
            int saved = errno;
            if (saved == EINTR) {
                clearerr(fp);
                continue;
            }
            HTTrace(HT_TRACE_ALL, "File Copy... Read error, read returns %d\n", static_cast<int>(n));
            errno = saved;
            return -1;
        }
        // A short read with neither error nor end of file reads again.
        if (feof(fp)) break;
    }
    return count;
}

namespace {

// The dot-terminated pump: every byte except CR goes to put_character, and
// the copy stops after the line LF "." LF (nothing behind it is read from
// the buffer).
int copy_dot_terminated(int socket, HTStream* sink) {
    if (!sink) {
        HTTrace(HT_TRACE_ALL, "Text Copy... Bad argument\n");
        return -1;
    }
    HTInputSocket* isoc = HTInputSocket_new(socket);
    int count = 0;
    // Starting inside a line means a "." as the very first byte does not begin the terminator. For
    // "a\n.\n": 'a' InLine, LF to LineStart, '.' to Dot, LF ends the copy.
    enum { InLine, LineStart, Dot } state = InLine;  // data starts inside a line
    int c;
    while ((c = HTInputSocket_getCharacter(isoc)) >= 0) {
        // Every byte, the terminating line included, reaches the sink and the count before the
        // state is checked.
        sink->put_character(static_cast<char>(c));
        count = add_count(count, 1);
        if (c == '\n') {
            if (state == Dot) break;
            state = LineStart;
        } else {
            state = (state == LineStart && c == '.') ? Dot : InLine;
        }
    }
    // Read before the socket object is freed, then handed back through errno.
    int error = isoc->error;
    HTInputSocket_free(isoc);
    if (error) {
        errno = error;
        return -1;
    }
    return count;
}

// Whether a body of this media type is to be copied as text, dropping CRs.
bool is_text(HTAtom* type) {
    const char* name = HTAtom_name(type);
    return name && !strncmp(name, "text/", 5);
}

// Ends a cut transfer: the reason goes onto the request's error stack and
// the chain is aborted.
int fail_transfer(HTRequest* request, HTStream* stream, const char* syscall) {
    // The system error goes on the request's stack as fatal, then the chain is ended with
    // HT_ERROR.
    HTErrorSys(request, HTSev_Fatal, NO, syscall);
    return HTRequest_endChain(request, stream, HT_ERROR);
}

}  // namespace

int HTCopyTextToStream(int socket, HTStream* sink) {
    if (!sink) {
        HTTrace(HT_TRACE_ALL, "Text Copy... Bad argument\n");
        return -1;
    }
    // The block is freed when the function returns, on every path.
    HTOwnedString block(static_cast<char*>(HTMalloc(kCopyBlock, kModule, "HTCopyTextToStream")));
    char* const buffer = block.get();
    int count = 0;
    // Carries a CR that ended one read into the next, where a following LF makes it the CR of a CR
    // LF.
    bool cr_at_end = false;  // the last read ended in a CR: the next byte decides
    auto line_end = [&] {
        sink->write("\n", 1);
        count = add_count(count, 1);
    };
    for (;;) {
        ssize_t n = read_retrying(socket, buffer, kCopyBlock);
        if (n == 0) break;
        if (n < 0) {
            int saved = errno;
            HTTrace(HT_TRACE_ALL, "Text Copy... Read error, read returns %d with errno=%d\n",
                    static_cast<int>(n), saved);
            errno = saved;
            return -1;
        }
        // The CR of a CR LF is dropped and a lone CR ends a line as a LF;
        // each run of bytes between dropped CRs goes to the sink in one write.
        char* p = buffer;
        char* const end = buffer + n;
        // A CR left over from the last read that is not followed by a LF ends a line on its own.
        if (cr_at_end && *p != '\n') line_end();
        cr_at_end = false;
        char* run = p;
        while (p < end) {
            char* cr = static_cast<char*>(memchr(p, '\r', static_cast<size_t>(end - p)));
            if (!cr) break;
            // A lone CR inside the buffer is turned into LF in place and stays in the current run:
            // "a\rb" goes out as "a\nb".
            if (cr + 1 < end && cr[1] != '\n') {
                *cr = '\n';
                p = cr + 1;
                continue;
            }
            // For CR LF the run up to the CR goes out, the CR is skipped and the LF starts the
            // next run: "a\r\nb" goes out as "a" and "\nb".
            if (cr > run) {
                sink->write(run, static_cast<int>(cr - run));
                count = add_count(count, static_cast<long>(cr - run));
            }
            // A CR as the last byte is held: the run ends at the buffer's end, and the next read
            // decides.
            cr_at_end = cr + 1 == end;
            run = p = cr + 1;
        }
        if (end > run) {
            sink->write(run, static_cast<int>(end - run));
            count = add_count(count, static_cast<long>(end - run));
        }
    }
    // A CR at the very end of the data ends the last line.
    if (cr_at_end) line_end();
    return count;
}

int HTCopyDotTerminated(int socket, HTStream* sink) { return copy_dot_terminated(socket, sink); }

int HTParseSocket(HTAtom* rep_in, int socket, HTRequest* request) {
    if (!request) {
        HTTrace(HT_TRACE_ALL, "ParseSocket. Bad argument\n");
        return HT_ERROR;
    }
    // Notices of earlier steps (a redirection's Found, ignored warnings)
    // do not stop a transfer; a failure does.
    if (HTErrorHasFatal(request, -1)) {
        HTTrace(HT_TRACE_ALL, "ParseSocket. Called whith non-empty error stack, so I return right away!\n");
        return HT_ERROR;
    }
    HTStream* stream = HTStreamStack(rep_in, request, YES);
    if (!stream) return HT_ERROR;

    const bool dot = request->connection && request->connection->dot_terminated;
    HTAtom* type = HTMediaType(rep_in);
    const char* name = HTAtom_name(type);
    const char* encoding = HTAtom_name(request->content_encoding);
    int result;
    if (request->output_format == HTAtom_for("*/*") && dot) {
        result = HTCopyDotTerminated(socket, stream);
    } else if (type == HTAtom_for("application/octet-stream") || type == HTAtom_for("kiv/unknown") ||
               HTSourceMode || (encoding && strcmp(encoding, "8bit") && strcmp(encoding, "7bit")) ||
               (name && (strstr(name, "image/") || strstr(name, "video/")))) {
        result = HTCopySocketToStream(socket, stream);
    } else if (dot) {
        result = HTCopyDotTerminated(socket, stream);
    } else if (is_text(type)) {
        result = HTCopyTextToStream(socket, stream);
    } else {
        result = HTCopySocketToStream(socket, stream);  // not text: byte for byte
    }
    // A read failure is recorded and ends the chain with HT_ERROR; otherwise the chain ends as
    // loaded.
    if (result < 0) return fail_transfer(request, stream, "read");
    return HTRequest_endChain(request, stream, HT_LOADED);
}

int HTParseFile(HTAtom* rep_in, FILE* fp, HTRequest* request) {
    if (!request || !fp) {
        HTTrace(HT_TRACE_ALL, "ParseFile... Bad argument\n");
        return HT_ERROR;
    }
    // Files skip the text and dot pumps: their bytes always go on as read.
    if (HTErrorHasFatal(request, -1)) {
        HTTrace(HT_TRACE_ALL, "ParseFile... Called whith non-empty error stack, so I return right away!\n");
        return HT_ERROR;
    }
    HTStream* stream = HTStreamStack(rep_in, request, YES);
    if (!stream) return HT_ERROR;
    if (HTCopyFileToStream(fp, stream) < 0) return fail_transfer(request, stream, "fread");
    return HTRequest_endChain(request, stream, HT_LOADED);
}

// ---------------------------------------------------------------------------
// NetToText: CR LF becomes LF; any other CR is passed on.

namespace {

// A write of "a\r" then "\nb" passes "a", holds the CR, sees the LF and passes "\nb", giving
// "a\nb"; "a\rb" in one write passes "a", "\r" and "b".
class NetToText final : public HTFilterStream {
public:
    explicit NetToText(HTStream* sink) : HTFilterStream(sink) {}
    const char* name() const override { return "NetToText"; }
    // Runs between CRs go on whole; a CR waits for the byte after it and
    // goes on unless that is a LF. One still waiting at the end is dropped.
    void write(const char* buffer, int length) override {
        if (!buffer) return;
        int start = 0;
        for (int i = 0; i < length; ++i) {
            // A held CR, from this write or the last one, is decided by this byte; the run
            // restarts here either way.
            if (had_cr_) {
                had_cr_ = NO;
                if (buffer[i] != '\n') pass("\r", 1);
                start = i;
            }
            if (buffer[i] == '\r') {
                pass(buffer + start, i - start);
                had_cr_ = YES;
                start = i + 1;
            }
        }
        // While a CR is held the run after it is empty, so nothing is lost by skipping this pass.
        if (!had_cr_) pass(buffer + start, length - start);
    }

private:
    BOOL had_cr_ = NO;
};

}  // namespace

HTStream* HTNetToText(HTStream* sink) {
    if (!sink) {
        HTTrace(HT_TRACE_ALL, "NetToText... Bad argument\n");
        return nullptr;
    }
    // A failed allocation is reported to HTOutOfMemory, and what new gave is returned.
    auto* me = new (std::nothrow) NetToText(sink);
    if (!me) HTOutOfMemory(kModule, "NetToText");
    return me;
}
