// HTInit: kiv's conversions and its built-in suffix table.
#include "HTInit.h"

#include "HTFWriter.h"
#include "HTFile.h"
#include "HTFormat.h"
#include "HTHostHooks.h"
#include "HTMLGen.h"
#include "HTPlain.h"
#include "HTML.h"
#include "HTMIME.h"
#include "HTWSRC.h"
#include "HTTeXGen.h"

namespace {

// The rows both set-ups share, before the ones where they differ.
void add_common(HTList* c) {
    HTSetConversion(c, "kiv/mime", "*/*", HTMIMEConvert, 1.0f, 0.0f, 0.0f);
    HTSetConversion(c, "text/html", "text/x-c", HTMLToC, 0.5f, 0.0f, 0.0f);
    HTSetConversion(c, "text/html", "text/plain", HTMLToPlain, 0.5f, 0.0f, 0.0f);
    HTSetConversion(c, "text/html", "kiv/present", HTMLToPresentation, 1.0f, 0.0f, 0.0f);
    HTSetConversion(c, "text/html", "text/latex", HTMLToTeX, 1.0f, 0.0f, 0.0f);
    HTSetConversion(c, "text/plain", "text/html", PlainToHTML, 1.0f, 0.0f, 0.0f);
    HTSetConversion(c, "text/plain", "kiv/present", HTPlain_new, 1.0f, 0.0f, 0.0f);
}

}  // namespace

// External viewers (ghostview, xv) are not registered, even with an X
// display: a presentation's converter builds no stream, so a viewer row
// would take documents from the rows that save them.
void HTInitFormats(HTList* c) {
    add_common(c);
    HTSetConversion(c, "application/octet-stream", "kiv/present", SaveLocally, 0.1f, 0.0f, 0.0f);
    HTSetConversion(c, "application/x-wais-source", "*/*", HTWSRCConvert, 1.0f, 0.0f, 0.0f);
    HTSetConversion(c, "*/*", "kiv/present", SaveLocally, 0.3f, 0.0f, 0.0f);
}

void HTInitFormatsForOutput(HTList* c) {
    add_common(c);
    HTSetConversion(c, "application/x-wais-source", "*/*", HTWSRCConvert, 1.0f, 0.0f, 0.0f);
    HTSetConversion(c, "application/octet-stream", "kiv/present", HTPassThrough, 0.1f, 0.0f, 0.0f);
    HTSetConversion(c, "*/*", "kiv/present", HTPassThrough, 0.3f, 0.0f, 0.0f);
}

void HTSuffixInit() {
    struct Row {
        const char* suffix;
        const char* type;
        const char* encoding;
        float quality;
    };
    static const Row rows[] = {
        {".mime", "kiv/mime", "8bit", 1.0f},
        {".bin", "application/octet-stream", "binary", 1.0f},
        {".oda", "application/oda", "binary", 1.0f},
        {".pdf", "application/pdf", "binary", 1.0f},
        {".ai", "application/postscript", "8bit", 0.5f},
        {".PS", "application/postscript", "8bit", 0.8f},
        {".eps", "application/postscript", "8bit", 0.8f},
        {".ps", "application/postscript", "8bit", 0.8f},
        {".rtf", "application/x-rtf", "7bit", 1.0f},
        {".Z", "application/x-compressed", "binary", 1.0f},
        {".csh", "application/x-csh", "7bit", 0.5f},
        {".dvi", "application/x-dvi", "binary", 1.0f},
        {".hdf", "application/x-hdf", "binary", 1.0f},
        {".latex", "application/x-latex", "8bit", 1.0f},
        {".nc", "application/x-netcdf", "binary", 1.0f},
        {".cdf", "application/x-netcdf", "binary", 1.0f},
        {".sh", "application/x-sh", "7bit", 0.5f},
        {".tcl", "application/x-tcl", "7bit", 0.5f},
        {".tex", "application/x-tex", "8bit", 1.0f},
        {".texi", "application/x-texinfo", "7bit", 1.0f},
        {".texinfo", "application/x-texinfo", "7bit", 1.0f},
        {".t", "application/x-troff", "7bit", 0.5f},
        {".roff", "application/x-troff", "7bit", 0.5f},
        {".tr", "application/x-troff", "7bit", 0.5f},
        {".man", "application/x-troff-man", "7bit", 0.5f},
        {".me", "application/x-troff-me", "7bit", 0.5f},
        {".ms", "application/x-troff-ms", "7bit", 0.5f},
        {".src", "application/x-wais-source", "7bit", 1.0f},
        {".zip", "application/zip", "binary", 1.0f},
        {".bcpio", "application/x-bcpio", "binary", 1.0f},
        {".cpio", "application/x-cpio", "binary", 1.0f},
        {".gtar", "application/x-gtar", "binary", 1.0f},
        {".shar", "application/x-shar", "8bit", 1.0f},
        {".sv4cpio", "application/x-sv4cpio", "binary", 1.0f},
        {".sv4crc", "application/x-sv4crc", "binary", 1.0f},
        {".tar", "application/x-tar", "binary", 1.0f},
        {".ustar", "application/x-ustar", "binary", 1.0f},
        {".snd", "audio/basic", "binary", 1.0f},
        {".au", "audio/basic", "binary", 1.0f},
        {".aiff", "audio/x-aiff", "binary", 1.0f},
        {".aifc", "audio/x-aiff", "binary", 1.0f},
        {".aif", "audio/x-aiff", "binary", 1.0f},
        {".wav", "audio/x-wav", "binary", 1.0f},
        {".gif", "image/gif", "binary", 1.0f},
        {".ief", "image/ief", "binary", 1.0f},
        {".jpg", "image/jpeg", "binary", 1.0f},
        {".JPG", "image/jpeg", "binary", 1.0f},
        {".JPE", "image/jpeg", "binary", 1.0f},
        {".jpe", "image/jpeg", "binary", 1.0f},
        {".JPEG", "image/jpeg", "binary", 1.0f},
        {".jpeg", "image/jpeg", "binary", 1.0f},
        {".tif", "image/tiff", "binary", 1.0f},
        {".tiff", "image/tiff", "binary", 1.0f},
        {".ras", "image/cmu-raster", "binary", 1.0f},
        {".pnm", "image/x-portable-anymap", "binary", 1.0f},
        {".pbm", "image/x-portable-bitmap", "binary", 1.0f},
        {".pgm", "image/x-portable-graymap", "binary", 1.0f},
        {".ppm", "image/x-portable-pixmap", "binary", 1.0f},
        {".rgb", "image/x-rgb", "binary", 1.0f},
        {".xbm", "image/x-xbitmap", "binary", 1.0f},
        {".xpm", "image/x-xpixmap", "binary", 1.0f},
        {".xwd", "image/x-xwindowdump", "binary", 1.0f},
        {".html", "text/html", "8bit", 1.0f},
        {".c", "text/plain", "7bit", 0.5f},
        {".h", "text/plain", "7bit", 0.5f},
        {".C", "text/plain", "7bit", 0.5f},
        {".cc", "text/plain", "7bit", 0.5f},
        {".hh", "text/plain", "7bit", 0.5f},
        {".m", "text/plain", "7bit", 0.5f},
        {".f90", "text/plain", "7bit", 0.5f},
        {".txt", "text/plain", "7bit", 0.5f},
        {".rtx", "text/richtext", "7bit", 1.0f},
        {".tsv", "text/tab-separated-values", "7bit", 1.0f},
        {".etx", "text/x-setext", "7bit", 0.9f},
        {".MPG", "video/mpeg", "binary", 1.0f},
        {".mpg", "video/mpeg", "binary", 1.0f},
        {".MPE", "video/mpeg", "binary", 1.0f},
        {".mpe", "video/mpeg", "binary", 1.0f},
        {".MPEG", "video/mpeg", "binary", 1.0f},
        {".mpeg", "video/mpeg", "binary", 1.0f},
        {".qt", "video/quicktime", "binary", 1.0f},
        {".mov", "video/quicktime", "binary", 1.0f},
        {".avi", "video/x-msvideo", "binary", 1.0f},
        {".movie", "video/x-sgi-movie", "binary", 1.0f},
        {"*.*", "kiv/unknown", "binary", 0.1f},
        {"*", "text/plain", "7bit", 0.5f},
    };
    for (const Row& r : rows) HTAddType(r.suffix, r.type, r.encoding, r.quality);
}
