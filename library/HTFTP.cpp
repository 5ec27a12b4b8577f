// HTFTP: the FTP client.
//
// SEAM: the FTP client is not written yet. These two answers stand in for it
// so that directory listings can be built and tested; the FTP client replaces
// this file. They are never reached until a load hands a real FTP data
// connection to HTFTPBrowseDirectory.
#include "HTFTP.h"

HTChunk* HTFTP_get_welcome(HTFTPDataCon*) { return nullptr; }

BOOL HTFTP_unix_listing(HTFTPDataCon*) { return NO; }
