// HTLocalFile: kiv's loader of "file" addresses, which kiv registers for the
// scheme in place of the library's (the save stream stays the library's). A
// local file is read as it is: no negotiation of ".multi" names and no
// directory listings (a directory fails like a file that cannot be opened);
// a file of another host is fetched over FTP.
#pragma once
#include "HTAccess.h"

int HTLoadLocalFile(HTRequest* request);

// The "file" protocol with HTLoadLocalFile and the library's save stream.
extern HTProtocol HTLocalFileProtocol;

// Registers the library's protocols, then HTLocalFileProtocol, which shadows
// the library's "file". kiv calls it once, before its first load.
void HTLocalFile_register();
