// HTLoadFile: the library's load function of the "file" protocol: a local
// file, a ".multi" name resolved to its best variant, a directory listed, a
// file of another host fetched over FTP. The steps it shares with other
// loaders of local files (kiv registers its own) are in HTFile.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "HTDirBrw.h"
#include "HTError.h"
#include "HTFile.h"
#include "HTMulti.h"
#include "HTParse.h"
#include "HTString.h"

namespace {

// The local part of loading: true when it came to an end with *status;
// false when the file could not be opened, so that the caller tries FTP.
bool load_local(HTRequest* request, const char* address, int* status) {
    HTAtom* format = nullptr;
    char* name = HTFile_localName(request, address, &format);
    if (!name) {
        *status = HT_ERROR;
        return true;
    }

    const char* dot = strrchr(name, '.');
    struct stat status_buffer;
    if (dot && strcmp(dot, ".multi") == 0) {
        char* chosen = HTMulti_resolve(request, name, &status_buffer);
        free(name);
        if (!chosen) {
            // No variant fits the request: say so, rather than fail silently.
            char* text = HTStrDup(address, "HTFile.c", "HTLoadFile");
            HTUnEscape(text);
            HTErrorAdd(request, HTSev_Fatal, NO, HTErr_NotFound, text, static_cast<int>(strlen(text)),
                       "HTLoadFile");
            free(text);
            *status = HT_ERROR;
            return true;
        }
        name = chosen;
        // The physical address stays an address: escaped, so that reading
        // it back decodes exactly this name.
        char* escaped = HTEscape(name, ESCAPE_KEEP_PATH);
        std::string physical = std::string("file:") + escaped;
        free(escaped);
        HTAnchor_setPhysical(request->anchor, physical.c_str());
    } else if (HTFile_status(name, &status_buffer) != 0) {
        HTTrace(HT_TRACE_PROT, "HTLoadFile.. Can't stat %s\n", name);
    } else if (S_ISDIR(status_buffer.st_mode)) {
        *status = HTBrowseDirectory(request, name);
        free(name);
        return true;
    }

    FILE* fp = HTFile_open(request, name);
    if (!fp) {
        free(name);
        return false;
    }
    *status = HTFile_loadOpened(request, format, fp, name);
    free(name);
    return true;
}

}  // namespace

int HTLoadFile(HTRequest* request) {
    const char* physical = request && request->anchor ? HTAnchor_physical(request->anchor) : nullptr;
    if (!physical || !*physical) {
        HTTrace(HT_TRACE_PROT, "HTLoadFile.. Called with bad argument\n");
        return HT_BAD_ARGUMENT;
    }
    std::string address = physical;  // the anchor's copy may be replaced
    if (!HTSecure) {
        int status;
        if (load_local(request, address.c_str(), &status)) return status;
    }
    if (HTFile_onThisHost(address.c_str())) {
        // In secure mode the local file system is not touched at all.
        if (HTSecure) HTFile_refuse(request, address.c_str(), "HTLoadFile");
        return HT_ERROR;
    }
    return HTFile_retryOverFTP(request, address.c_str());
}
