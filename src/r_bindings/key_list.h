// One parser's R list as the rows of its key table read it: the entries and
// the name of the parser, which every refusal of a key carries. A parser
// binds its list once,
//
//     const zelk::r_bindings::KeyList list{entries, "parse_..._parameter"};
//
// and includes its table; each row then calls one of the readers below (or a
// reader of the parser's own that takes a KeyList), which read the entry by
// the rules of r_interface/scalar_arguments.h and r_interface/list_entries.h.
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

struct KeyList {
    const Rcpp::List& entries;
    const char* owner;
};

inline void readNumber(const KeyList& list, const char* key, double& field,
                       const ValueRange& range = utils::anyNumber()) {
    readNumber(list.entries, key, field, list.owner, range);
}

inline void readCount(const KeyList& list, const char* key, std::uint64_t& field) {
    readCount(list.entries, key, field, list.owner);
}

inline void readFlag(const KeyList& list, const char* key, bool& field) {
    readFlag(list.entries, key, field, list.owner);
}

inline void readOptionalFlag(const KeyList& list, const char* key, bool& field, bool& set) {
    readOptionalFlag(list.entries, key, field, set, list.owner);
}

template <class Field>
void readInteger(const KeyList& list, const char* key, Field& field) {
    readInteger(list.entries, key, field, list.owner);
}

// An integer entry in a narrower range than R's integers, which the range's
// upper end must lie within.
template <class Field>
void readInteger(const KeyList& list, const char* key, Field& field, const ValueRange& range) {
    if (SEXP value = findEntry(list.entries, key)) field = integerArgument(value, list.owner, quoted(key), range);
}

inline void readSeed(const KeyList& list, const char* key, std::int32_t& field, const ValueRange& range) {
    readSeed(list.entries, key, field, list.owner, range);
}

template <class Code, std::size_t N>
void readName(const KeyList& list, const char* key, const std::pair<const char*, Code> (&words)[N], Code& field,
              const char* unknown, const char* tail = "") {
    readName(list.entries, key, words, field, list.owner, unknown, tail);
}

// Group ids given from 1, one per predictor, stored from 0; their range is
// the selector's to check. na_sentence, where given, refuses an NA entry in
// its own words (IdVectorWords).
inline void readGroupIds(const KeyList& list, const char* key, std::vector<std::int64_t>& field,
                         const char* na_sentence = nullptr) {
    if (SEXP value = findPresentEntry(list.entries, key)) {
        field = zeroBasedIds(value, {list.owner, quoted(key), std::string(key) + " entry",
                                     "every predictor needs a 1-based group id", na_sentence});
    }
}

}  // namespace zelk::r_bindings
