// Names in a control list that its routine does not read. They stay ignored,
// since one list may serve several routines; but a misspelt key lets the
// default run unseen, so every routine that reads lists raises one R warning
// per call naming each such name, with the keys it may stand for.
#pragma once

#include <Rcpp.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "r_bindings/key_names.h"

namespace zelk::r_bindings {

// One list a routine reads: the argument that holds it and its key table.
struct ReadList {
    const Rcpp::List& list;
    const char* argument;
    const KeyTable& table;
};

// The keys that `name` may stand for: those at the smallest optimal string
// alignment distance from it (insertions, deletions, substitutions and swaps
// of neighbours, letters compared without case), when that distance is at
// most 2 and at most a third of the length of `name`; in table order, each
// once. So "lambda2" finds "lambda_2", "solvr" "solver", "dof" "df", "mdoe"
// "mode" and "k" "K", while "x" finds no one-letter key and "foo" not "tol".
std::vector<std::string> closeKeys(const std::string& name, const std::vector<std::string>& keys);

// The warning's text, or "" when every element of every list is named by a
// key of its table (a nested table's list included):
//   <routine>: unknown key(s) ignored in `<argument>`: "<name>" (did you mean
//   "<key>"?), "<name>", entry 3 (no name); in `<argument>$<key>`: "<name>"
//   (did you mean "<key>" or "<key>"?), "df" (a key of "type" = "StudentT"
//   only).
// An element without a name (or with NA) is named by its position from 1; a
// key that its table reads only for other words of the list's case key (a
// parameter of another dummy law) is named with those words; a name given
// twice is named once. Names are read as entryName reads them.
std::string unknownKeysText(const char* routine, std::initializer_list<ReadList> lists);

// Raises that text as an R warning, when there is one. Called once a routine
// has parsed its lists and before it changes anything: a handler that leaves
// the call (tryCatch, options(warn = 2)) unwinds the C++ frames and leaves the
// caller's data as it was.
void warnUnknownKeys(const char* routine, std::initializer_list<ReadList> lists);

// The same for a variant selector's own list, under `argument`, and the core
// list `control` beside it.
void warnUnknownVariantKeys(const char* routine, const Rcpp::List& list, const char* argument, const KeyTable& table,
                            const Rcpp::List& control);

}  // namespace zelk::r_bindings
