// HTAccess: request records, methods, the protocol registry and loading.
#include "HTAccess.h"

#include <cstring>

char* HTClientHost = nullptr;
FILE* HTLogFile = nullptr;
BOOL HTForceReload = NO;
BOOL HTSecure = NO;
char* HTServerPhysical = nullptr;
BOOL HTProxyMode = NO;
char* HTProxyHeaders = nullptr;
BOOL HTUsingProxy = NO;
int HTMaxRedirections = 10;
BOOL HTSendFrom = NO;
char* HTCacheDir = nullptr;
char* HTSaveLocallyDir = strdup("/tmp/");  // owned, like every string setting
const char* HTLibraryVersion = "2.17";
