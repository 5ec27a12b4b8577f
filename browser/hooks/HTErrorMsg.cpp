// HTErrorMsg: kiv's report of a request's error stack, one short text shown
// through HTAlert.
#include "HTChunk.h"
#include "HTAccess.h"
#include "HTError.h"
#include "HTHostHooks.h"
#include "HTList.h"
#include "HTUTF8.h"
#include "prompts.h"

namespace {

const char* severity_word(int severity) {
    switch (severity) {
        case HTSev_Fatal: return "Fatal Error ";
        case HTSev_NonFatal: return "Non Fatal Error ";
        case HTSev_Warning: return "Warning ";
        case HTSev_Info: return "Information ";
        default: return nullptr;
    }
}

// Printable bytes and UTF-8 letters that may be shown (an address's
// letters beyond ASCII) as they are; a control byte (a TAB too), a letter
// that may not be shown and a byte that is no part of a UTF-8 letter as one
// '?' each, as kiv shows what has no letter. The alert writes the letters in
// the terminal's charset.
void put_parameter(HTChunk* text, const char* par, int length) {
    for (int i = 0; i < length;) {
        unsigned char c = static_cast<unsigned char>(par[i]);
        const size_t rest = static_cast<size_t>(length - i);
        if (c >= 0x20 && c <= 0x7E) {
            HTChunkPutc(text, static_cast<char>(c));
            ++i;
        } else if (int n = c >= 0x80 ? HTUTF8_visibleLength(par + i, rest) : 0; n > 0) {
            for (int k = 0; k < n; ++k) HTChunkPutc(text, par[i + k]);
            i += n;
        } else {
            HTChunkPutc(text, '?');
            i += c >= 0x80 ? HTUTF8_letterLength(par + i, rest) : 1;
        }
    }
}

}  // namespace

void HTErrorMsg(HTRequest* request) {
    if (!request) {
        HTTrace(HT_TRACE_ALL, "HTErrorMsg.. Bad argument!\n");
        return;
    }
    if (request->output_started) {
        HTTrace(HT_TRACE_ALL, "HTErrorMsg.. No messages are printed as no stream is available.\n");
        return;
    }
    HTChunk* text = HTChunkCreate(128);
    bool first = true;
    HTList* cur = request->error_stack;
    while (auto* info = static_cast<HTErrorInfo*>(HTList_nextObject(&cur))) {
        if (info->ignore && !(HTErrorShowMask & HT_ERR_SHOW_IGNORE)) continue;
        if (!(HTErrorShowMask & info->severity)) continue;
        if (first) {
            HTTrace(HT_TRACE_ALL, "HTError..... Generating message.\n");
            const char* word = severity_word(info->severity);
            if (!word) {
                HTTrace(HT_TRACE_ALL, "HTError..... Unknown Classification of Error (%d)...\n", info->severity);
                HTChunkFree(text);
                return;
            }
            HTChunkPuts(text, word);
            if (info->element >= 0 && info->element < HTErr_Separator) {
                char status[16];
                snprintf(status, sizeof status, "%d ", error_info[info->element].code);
                HTChunkPuts(text, status);
            }
            first = false;
        } else {
            HTChunkPuts(text, "\nReason: ");
        }
        if (info->element != HTErr_System && info->element >= 0 && info->element < HTErr_Elements) {
            HTChunkPuts(text, error_info[info->element].msg);
            HTChunkPutc(text, ' ');
        }
        if (info->par && (HTErrorShowMask & HT_ERR_SHOW_PARS)) put_parameter(text, info->par, info->par_length);
        if (info->where && (HTErrorShowMask & HT_ERR_SHOW_LOCATION)) {
            HTChunkPuts(text, "This occured in ");
            HTChunkPuts(text, info->where);
            HTChunkPutc(text, '\n');
        }
        HTErrorIgnore(request, info->handle);
        if (HTErrorShowMask & HT_ERR_SHOW_FIRST) break;
    }
    HTChunkPutc(text, '\n');
    HTChunkTerminate(text);
    if (!first) HTAlert(text->data);
    HTChunkFree(text);
}
