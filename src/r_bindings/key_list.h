// One parser's R list as the rows of its key table read it: the entries, the
// parser's name and the list as its caller wrote it. A parser binds its list
// once,
//
//     const zelk::r_bindings::KeyList list{entries, "parse_..._parameter", "control"};
//
// and includes its table; each row then calls one of the readers below (or a
// reader of the parser's own that takes a KeyList), which read the entry by
// the rules of r_interface/scalar_arguments.h and r_interface/list_entries.h.
//
// Every refusal of an entry reads "<parser>: <list> key "<key>" must be ...
// Got: <value>.": the caller named the routine, the list argument and the key,
// and the routine's barrier puts the routine's name in place of the parser's,
// so that one sentence serves every routine that reads the list.
#pragma once

#include <Rcpp.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "r_interface/list_entries.h"
#include "r_interface/scalar_arguments.h"

namespace zelk::r_bindings {

// A key as every refusal names it: <list> key "<key>", the list as its caller
// wrote it.
std::string keyWords(const std::string& list, const std::string& key);

struct KeyList {
    const Rcpp::List& entries;
    // The parser, first in every refusal.
    const char* parser;
    // The routine's argument that holds the list ("control"), or for a list
    // held by a key, the path to it ("control$dummy_distribution").
    std::string name;

    // An entry as its refusals name it: <name> key "<key>".
    std::string key(const char* key) const;
    // The list that `key` of this one holds.
    KeyList inner(const Rcpp::List& entries, const char* key) const;
};

void readNumber(const KeyList& list, const char* key, double& field, const ValueRange& range = utils::anyNumber());

// A count given as an R number, refused unless it is a whole number in
// [0, 2^64) (countArgument).
void readCount(const KeyList& list, const char* key, std::uint64_t& field);

void readFlag(const KeyList& list, const char* key, bool& field);

// The same for an entry whose NULL, like its absence, keeps the default; `set`
// records that the list gave a value.
void readOptionalFlag(const KeyList& list, const char* key, bool& field, bool& set);

void readSeed(const KeyList& list, const char* key, std::int32_t& field, const ValueRange& range);

// An integer entry, in R's integers or in a narrower range, which must lie
// within them.
template <class Field>
void readInteger(const KeyList& list, const char* key, Field& field, const ValueRange& range = kRInteger) {
    if (SEXP value = findEntry(list.entries, key))
        field = static_cast<Field>(integerArgument(value, list.parser, list.key(key), range));
}

// The code of the word the entry holds, by wordCode's rule.
template <class Code, std::size_t N>
void readName(const KeyList& list, const char* key, const std::pair<const char*, Code> (&words)[N], Code& field) {
    if (SEXP value = findEntry(list.entries, key)) field = wordCode(value, list.parser, list.key(key), words);
}

// Group ids given from 1, one per predictor, stored from 0; their range is
// the selector's to check.
void readGroupIds(const KeyList& list, const char* key, std::vector<std::int64_t>& field);

}  // namespace zelk::r_bindings
