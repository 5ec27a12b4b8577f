// HTFTPList: the lines of FTP directory listings, read from the data
// connection and parsed by the server's kind (long Unix-style lines, VMS
// lines, bare names) into the entries of the listing page.
#pragma once
#include <sys/types.h>

#include <ctime>

#include "HTFTP.h"

// Listing lines: the callback of HTFTPBrowseDirectory (1 an entry, 0 the
// end, a negative load result on error) and its parsers, which cut the
// writable line in place.
int HTFTP_get_dir_entry(HTFTPDataCon* data, HTFTPFileInfo* info);
BOOL parse_dir_entry(HTFTPDataCon* data, char* line, BOOL first, HTFTPFileInfo* info);
BOOL parse_unix_line(char* line, HTFTPFileInfo* info);
BOOL parse_vms_line(char* line, HTFTPFileInfo* info);
mode_t HTFTP_parse_mode(const char* permissions);
// Dates of listing lines as local time; 0 when they cannot be read.
time_t HTStrpTime(char* datestr);
time_t HTVMSStrpTime(char* datestr);
// 0-11 for "JAN".."DEC" (first three characters), else -1.
int HTStrpMonth(const char* month);
