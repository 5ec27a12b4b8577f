// HTCommand: kiv's interactive command loop. Each call of do_command writes
// a prompt that offers what makes sense at the moment, reads one line from
// standard input and carries out one command.
#pragma once
#include <string>

#include "HTUtils.h"

struct HTRequest;

// The on-line manual that MANUAL loads: an absolute address.
extern const char* manual_address;

// One prompt, one line, one command. NO when the user leaves (EXIT, QUIT,
// end of input) or the document offers no way out.
BOOL do_command();
// Carries out one command line as do_command does once it has read it (a
// trailing newline is allowed). NO when the command ends the session.
BOOL do_command_line(const char* line);
// Loads the destination of reference n of the current text and records it
// in the history. YES when the load succeeded.
BOOL follow_reference(int n);
// "Bad command, for list of commands type help." on standard error.
void bad_command();
// After a load of the request's document failed with no failure on its
// error stack (a redirection that led to the address is no failure): when
// that was for want of an access module (no rule, gateway or proxy led the
// address to one, so none was bound), the sentence that says so, "kiv
// cannot follow the link to ADDRESS.", or for a mail address that kiv sends
// no mail; else "". The address is as it stands: write it with HTTerm.
std::string unfollowed_link(const HTRequest* request);
