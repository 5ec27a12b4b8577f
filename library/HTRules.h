// HTRules: the library's own address translation rules, applied to every
// address before a protocol is chosen.
#pragma once

// Translates an address through the rule list: a new string the caller
// frees, or NULL when a rule refuses the address.
char* HTTranslate(const char* address);
