/* Cue-sheet grammar: global statements, then at least one track. A bad line
 * is reported and dropped up to its line end. The file of a track and its
 * start are bound again at its INDEX 01, so that a FILE line between INDEX 00
 * and INDEX 01 belongs to that track. */
%{
#include "library/db/cue_sheet.h"
#include "library/db/cue_sheet_scanner.h"

#include <climits>
#include <cstdio>
#include <cstring>

void yyerror(const char* message);

namespace {

// The state of one parse, cleared at its start.
struct file_name {
    bool set;
    char text[CUE_STRING_BYTES];
};

struct parse_state {
    cue_cd* cd;
    cue_cdtext* cdtext;  // the disc's until the first TRACK, then the track's
    cue_rem* rem;
    cue_track* track;
    cue_track* prev_track;
    file_name pending;  // the last FILE since the last binding point
    file_name bound;    // what the last binding point bound
    file_name last;     // the last name read
};

parse_state st;

void report(const char* text) { std::fprintf(stderr, "%d: %s\n", cue_scan_line, text); }

void keep_name(file_name* name, const char* text)
{
    name->set = true;
    std::snprintf(name->text, sizeof name->text, "%s", text);
}

// A binding point (TRACK, INDEX 01): the pending name, else the last one,
// becomes the track's file.
void bind_file(const char* missing)
{
    st.bound = st.pending;
    if (st.pending.set) {
        st.last = st.pending;
        track_set_filename(st.track, st.pending.text);
    } else if (st.last.set) {
        track_set_filename(st.track, st.last.text);
    } else {
        report(missing);
    }
    st.pending.set = false;
}

bool begin_track()
{
    st.prev_track = st.track;
    int before = cd_get_ntrack(st.cd);
    cue_track* track = cd_add_track(st.cd);
    if (track == nullptr)
        return false;
    // A track past the last place replaced the previous record.
    if (cd_get_ntrack(st.cd) == before)
        st.prev_track = nullptr;
    st.track = track;
    st.cdtext = track_get_cdtext(track);
    st.rem = track_get_rem(track);
    bind_file("no file specified for track");
    return true;
}

void on_file(const char* name)
{
    if (st.pending.set)
        report("too many files specified\n");
    keep_name(&st.pending, name);
}

// An index beyond what an int holds makes its line bad before anything changes.
bool index_fits(int number, int time)
{
    long long start = number == 1 ? time : track_get_start(st.track);
    long long value = static_cast<long long>(track_get_zero_pre(st.track)) + time - start;
    return value >= INT_MIN && value <= INT_MAX;
}

void on_index(int number, int time)
{
    cue_track* track = st.track;
    if (track_get_nindex(track) == 0 && st.prev_track != nullptr && !st.bound.set)
        track_set_length(st.prev_track, time - track_get_start(st.prev_track));
    if (number == 1) {
        track_set_start(track, time);
        bind_file("No file specified of track by USE_TARSA_FIX\n");
    }
    int value = track_get_zero_pre(track) + time - track_get_start(track);
    // Indexes 0..number; the table ends at the 99th, which then takes the
    // value with one report.
    long long wanted = static_cast<long long>(number) + 1;
    int count = track_get_nindex(track);
    if (count >= wanted)
        return;
    while (count < wanted && count < CUE_MAX_INDEXES) {
        track_add_index(track, value);
        count++;
    }
    if (wanted > CUE_MAX_INDEXES)
        track_add_index(track, value);
}

}  // namespace
%}

%union {
    int ival;
    char* sval;
}

%token <ival> NUMBER TRACK_MODE TRACK_FLAG CDTEXT_KEY REM_KEY FILE_TYPE
%token <sval> STRING
%token LINE_END CATALOG CDTEXTFILE FFILE TRACK FLAGS TRACK_ISRC PREGAP INDEX POSTGAP BAD_NUMBER
%type <ival> time

%%

cuefile
    : global_statements track_list
    ;

global_statements
    : %empty
    | global_statements global_statement
    ;

global_statement
    : CATALOG STRING LINE_END       { cd_set_catalog(st.cd, $2); }
    | CDTEXTFILE STRING LINE_END    { cd_set_cdtextfile(st.cd, $2); }
    | cdtext_line
    | rem_line
    | file_line
    | error LINE_END                { yyerrok; }
    ;

file_line
    : FFILE STRING FILE_TYPE LINE_END { on_file($2); }
    ;

cdtext_line
    : CDTEXT_KEY STRING LINE_END    { cdtext_set($1, $2, st.cdtext); }
    ;

rem_line
    : REM_KEY STRING LINE_END       { rem_set($1, $2, st.rem); }
    ;

track_list
    : track
    | track_list track
    ;

track
    : track_line track_statements
    ;

track_line
    : TRACK { if (!begin_track()) YYNOMEM; } NUMBER TRACK_MODE LINE_END { track_set_mode(st.track, $4); }
    ;

track_statements
    : track_statement
    | track_statements track_statement
    ;

track_statement
    : cdtext_line
    | rem_line
    | FLAGS track_flags LINE_END
    | TRACK_ISRC STRING LINE_END    { track_set_isrc(st.track, $2); }
    | PREGAP time LINE_END          { track_set_zero_pre(st.track, $2); }
    | INDEX NUMBER time LINE_END    {
          if (!index_fits($2, $3)) {
              yyerror("syntax error");
              YYERROR;
          }
          on_index($2, $3);
      }
    | POSTGAP time LINE_END         { track_set_zero_post(st.track, $2); }
    | file_line
    | error LINE_END                { yyerrok; }
    ;

track_flags
    : %empty
    | track_flags TRACK_FLAG        { track_set_flag(st.track, $2); }
    ;

time
    : NUMBER                        { $$ = $1; }
    | NUMBER ':' NUMBER ':' NUMBER  {
          long long frames = $1 * 4500LL + $3 * 75LL + $5;
          // A second has 75 frames: a larger count is no time of a disc.
          if ($5 >= 75 || frames > INT_MAX) {
              yyerror("syntax error");
              YYERROR;
          }
          $$ = static_cast<int>(frames);
      }
    ;

%%

void yyerror(const char* message) { report(message); }

namespace {

cue_cd* run_parse()
{
    st = parse_state{};
    st.cd = cd_init();
    if (st.cd == nullptr)
        return nullptr;
    st.cdtext = cd_get_cdtext(st.cd);
    st.rem = cd_get_rem(st.cd);
    volatile int result = 1;
    if (setjmp(cue_scan_out_of_memory) == 0)
        result = yyparse();
    cue_cd* cd = st.cd;
    st = parse_state{};
    if (result != 0) {
        cd_delete(cd);
        return nullptr;
    }
    return cd;
}

}  // namespace

cue_cd* cue_parse_string(const char* text)
{
    if (text == nullptr || !cue_scanner_begin_string(text))
        return nullptr;
    cue_cd* cd = run_parse();
    cue_scanner_end();
    return cd;
}

cue_cd* cue_parse_file(FILE* stream)
{
    if (stream == nullptr)
        return nullptr;
    cue_scanner_begin_stream(stream);
    cue_cd* cd = run_parse();
    cue_scanner_end();
    return cd;
}
