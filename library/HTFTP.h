// HTFTP: the FTP client. So far only what directory listings ask of an FTP
// data connection: its control connection's welcome text and whether its
// listing lines carry sizes.
#pragma once
#include "HTUtils.h"

struct HTChunk;
struct HTFTPDataCon;

// The welcome text of the data connection's control connection (data
// NUL-terminated, may be empty), or NULL.
HTChunk* HTFTP_get_welcome(HTFTPDataCon* connection);
// 1 when the listing lines of this connection carried sizes.
BOOL HTFTP_unix_listing(HTFTPDataCon* connection);
