// HTRules: the library's own address translation rules (map, pass and fail,
// each pattern with one '*' wildcard), applied to every address before a
// protocol is chosen, and the rules file that adds rules, suffix bindings and
// presentations.
#pragma once

struct HTRule {
    HTRule* next;
    int op;         // 1 map, 2 pass, 3 fail (any other value fails)
    char* pattern;  // owned; its first '*' is the wildcard
    char* equiv;    // owned, or NULL
};

constexpr int HT_RULE_MAP = 1;
constexpr int HT_RULE_PASS = 2;
constexpr int HT_RULE_FAIL = 3;

// Appends a rule with copies of both strings; 0.
int HTAddRule(int op, const char* pattern, const char* equiv);
// Frees every rule; 0.
int HTClearRules();
// Translates an address through the rule list: a new string the caller
// frees, or NULL when a rule refuses the address.
char* HTTranslate(const char* address);
// One line of a rules file: 0, or -2 when it lacks a first argument.
int HTParseRuleLine(const char* line);
// Reads a rules file line by line: 0, or -1 when it cannot be opened.
int HTLoadRules(const char* filename);
