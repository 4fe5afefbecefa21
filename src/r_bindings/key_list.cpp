/*
 * Reads single entries of a named R list into the fields of a parser's record. Each reader looks
 * up its key, leaves the field untouched when there is none, so that the record's default stands,
 * and otherwise converts the value under the parser's and the key's names.
 */
#include "r_bindings/key_list.h"

namespace zelk::r_bindings {

std::string keyWords(const std::string& list, const std::string& key) { return list + " key " + quoted(key); }

std::string KeyList::key(const char* key) const { return keyWords(name, key); }

// The result refers to inner_entries without copying it, so that list must outlive the returned
// KeyList.
KeyList KeyList::inner(const Rcpp::List& inner_entries, const char* key) const {
    return {inner_entries, parser, name + "$" + key};
}

void readNumber(const KeyList& list, const char* key, double& field, const ValueRange& range) {
    if (SEXP value = findEntry(list.entries, key)) field = numberArgument(value, list.parser, list.key(key), range);
}

void readCount(const KeyList& list, const char* key, std::uint64_t& field) {
    if (SEXP value = findEntry(list.entries, key)) field = countArgument(value, list.parser, list.key(key));
}

void readFlag(const KeyList& list, const char* key, bool& field) {
    if (SEXP value = findEntry(list.entries, key)) field = flagArgument(value, list.parser, list.key(key));
}

void readOptionalFlag(const KeyList& list, const char* key, bool& field, bool& set) {
    if (SEXP value = findPresentEntry(list.entries, key)) {
        field = flagArgument(value, list.parser, list.key(key));
        // Set only after the conversion, which throws on a bad value.
        set = true;
    }
}

void readSeed(const KeyList& list, const char* key, std::int32_t& field, const ValueRange& range) {
    if (SEXP value = findEntry(list.entries, key))
        field = static_cast<std::int32_t>(seedArgument(value, list.parser, list.key(key), range));
}

void readGroupIds(const KeyList& list, const char* key, std::vector<std::int64_t>& field) {
    if (SEXP value = findPresentEntry(list.entries, key)) {
        const std::string entry = list.key(key);
        // Ids 1, 1, 2 are stored as 0, 0, 1.
        field = zeroBasedIds(value, {list.parser, entry, entry + " entry", "every predictor needs a 1-based group id"});
    }
}

}  // namespace zelk::r_bindings
