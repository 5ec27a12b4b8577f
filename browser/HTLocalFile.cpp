// HTLocalFile: kiv's loader of "file" addresses.
#include "HTLocalFile.h"

#include <sys/stat.h>

#include <cstring>
#include <string>

#include "HTError.h"
#include "HTFile.h"
#include "HTParse.h"

namespace {

// Whether the local name of a file address is a file of this host: no host,
// this host's full name or "localhost" (which HTLocalName reads here too).
bool names_a_local_file(const char* address) {
    if (HTFile_onThisHost(address)) return true;
    HTAddress* parsed = HTAddress_new(address, nullptr);
    const bool localhost = parsed && parsed->host && strcmp(parsed->host, "localhost") == 0;  // in lower case
    HTAddress_delete(parsed);
    return localhost;
}

}  // namespace

int HTLoadLocalFile(HTRequest* request) {
    if (!request || !request->anchor) {
        HTTrace(HT_TRACE_PROT, "HTLoadFile.. Called with bad argument\n");
        return HT_BAD_ARGUMENT;
    }
    const char* physical = HTAnchor_physical(request->anchor);
    std::string address = physical ? physical : "";  // the anchor's copy may be replaced
    HTTrace(HT_TRACE_PROT, "LoadFile.... Looking for `%s'\n", address.c_str());

    if (!HTSecure) {
        HTAtom* format = nullptr;
        char* name = HTFile_localName(request, address.c_str(), &format);
        if (!name) return HT_ERROR;  // refused, with the reason on the stack
        struct stat status;
        if (names_a_local_file(address.c_str()) && HTFile_status(name, &status) == 0 && S_ISDIR(status.st_mode)) {
            // No listing is made here: the report says so, rather than what
            // opening a directory as a file would give.
            std::string why = std::string(name) + " (kiv lists no local directory: give the address of a file in it)";
            HTErrorAdd(request, HTSev_Fatal, NO, HTErr_Internal, why.c_str(), static_cast<int>(why.size()),
                       "HTLoadFile");
            free(name);
            return HT_ERROR;
        }
        FILE* fp = HTFile_open(request, name);
        if (fp) {
            int status = HTFile_loadOpened(request, format, fp, name);
            free(name);
            return status;
        }
        // The report names the file, above the reason the system gave.
        if (HTFile_onThisHost(address.c_str()))
            HTErrorAdd(request, HTSev_Fatal, NO, HTErr_Internal, name, static_cast<int>(strlen(name)),
                       "HTLoadFile");
        free(name);
    }
    // Another host's file is fetched over FTP; here there is nothing more.
    if (HTFile_onThisHost(address.c_str())) return HT_ERROR;
    return HTFile_retryOverFTP(request, address.c_str());
}

HTProtocol HTLocalFileProtocol = {"file", HTLoadLocalFile, HTFileSaveStream};

void HTLocalFile_register() {
    HTAccessInit();
    HTRegisterProtocol(&HTLocalFileProtocol);
}
