// HTLists: what kiv reports about the current document and the visit so
// far (the help screen, the reference list, the history list) and the save
// commands ">", ">>" and ">!".
#pragma once
#include "HTUtils.h"

// Set by the SOURCE prefix of the command loop: lists show addresses and
// saves write the document's source as it came.
extern BOOL source_mode;

// The help screen, on standard output.
void show_help();
// The numbered references of the current text, to `output`; with titles NO
// every line shows the destination's address.
void list_references(BOOL titles);
// The visited documents, numbered from 1 = the oldest, on standard output.
void list_history();
// Carries out a save: command word ">name", ">>name" or ">!name" (the name
// may instead be the argument). The screen, the current text and the texts
// in memory are left as they were. YES when the document went into the file.
BOOL save_to_file(const char* command_word, const char* argument);
