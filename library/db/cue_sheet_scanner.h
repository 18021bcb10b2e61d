// Between the cue-sheet scanner (cue_sheet_scan.l) and its grammar
// (cue_sheet_parse.y); nothing else uses it.
#pragma once

#include <csetjmp>
#include <cstdio>

int yylex();
extern int yylineno;
// The line on which the last token began: the line of the statement a report is about.
extern int cue_scan_line;

// Scanner strings and FILE names are cut to this many bytes and a NUL.
extern char cue_scan_string[1024];

// Where a scanner that cannot get memory returns to: the parse then gives
// no disc instead of ending the player.
extern std::jmp_buf cue_scan_out_of_memory;

// A parse over its own copy of the text (false without memory for the copy),
// or over a stream; the end frees the scanner's buffers.
bool cue_scanner_begin_string(const char* text);
void cue_scanner_begin_stream(FILE* stream);
void cue_scanner_end();
