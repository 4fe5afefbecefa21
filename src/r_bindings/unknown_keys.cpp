#include "r_bindings/unknown_keys.h"

#include <algorithm>
#include <cstddef>

#include "r_interface/list_entries.h"

namespace zelk::r_bindings {

namespace {

std::string folded(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// The fewest insertions, deletions, substitutions and swaps of neighbouring
// characters that turn a into b, no character being edited twice.
std::size_t alignmentDistance(const std::string& a, const std::string& b) {
    const std::size_t m = a.size();
    const std::size_t n = b.size();
    std::vector<std::vector<std::size_t>> d(m + 1, std::vector<std::size_t>(n + 1));
    for (std::size_t i = 0; i <= m; ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= n; ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= m; ++i) {
        for (std::size_t j = 1; j <= n; ++j) {
            const std::size_t substitution = d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, substitution});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[m][n];
}

// An element's name as the scan reads it (entryName's bytes) and as the
// warning shows it: quoted, with the bytes above 127 of a name marked "bytes"
// written \xhh as R prints such a string; an element without a name (or with
// NA) is shown by its position from 1, "entry <k> (no name)".
struct ElementName {
    std::string key;
    std::string shown;
};

std::string shownName(SEXP name) {
    if (Rf_getCharCE(name) != CE_BYTES) return quoted(CHAR(name));
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (const char* c = CHAR(name); *c != '\0'; ++c) {
        const auto byte = static_cast<unsigned char>(*c);
        if (byte < 128) {
            text += *c;
        } else {
            text += "\\x";
            text += kHex[byte >> 4];
            text += kHex[byte & 15];
        }
    }
    return r_bindings::quoted(text);
}

// The names of the list's elements in order, a name given twice once.
std::vector<ElementName> namesOf(const Rcpp::List& list) {
    std::vector<ElementName> names;
    SEXP attribute = Rf_getAttrib(list, R_NamesSymbol);
    const bool named = !Rf_isNull(attribute);
    for (R_xlen_t i = 0; i < list.size(); ++i) {
        const char* name = named ? entryName(attribute, i) : nullptr;
        if (name == nullptr || name[0] == '\0') {
            names.push_back({"", "entry " + std::to_string(i + 1) + " (no name)"});
            continue;
        }
        const auto same = [name](const ElementName& known) { return known.key == name; };
        if (std::none_of(names.begin(), names.end(), same))
            names.push_back({name, shownName(STRING_ELT(attribute, i))});
    }
    return names;
}

// The word the list's case key holds, "" when there is none.
std::string caseWord(const Rcpp::List& list, const KeyTable& table) {
    if (table.case_key.empty()) return "";
    SEXP value = findEntry(list, table.case_key.c_str());
    if (value == nullptr || TYPEOF(value) != STRSXP || Rf_xlength(value) != 1) return "";
    const char* word = entryName(value, 0);
    return word == nullptr ? "" : word;
}

// What the warning adds to an unknown name: the cases that read it, or the
// keys it may stand for.
std::string hint(const ElementName& name, const KeyTable& table, const std::vector<std::string>& keys) {
    if (name.key.empty()) return "";
    const std::vector<std::string> cases = table.casesOf(name.key);
    if (!cases.empty()) return " (a key of " + quoted(table.case_key) + " = " + wordList(cases) + " only)";
    const std::vector<std::string> close = closeKeys(name.key, keys);
    return close.empty() ? "" : " (did you mean " + wordList(close) + "?)";
}

// Appends "in `<argument>`: ..." for the unknown names of one list, then the
// same for each nested list the parser has read.
void describeList(const Rcpp::List& list, const std::string& argument, const KeyTable& table,
                  std::vector<std::string>& parts) {
    const std::vector<std::string> keys = table.keysFor(caseWord(list, table));
    std::string names;
    for (const ElementName& name : namesOf(list)) {
        if (std::find(keys.begin(), keys.end(), name.key) != keys.end()) continue;
        if (!names.empty()) names += ", ";
        names += name.shown + hint(name, table, keys);
    }
    if (!names.empty()) parts.push_back("in `" + argument + "`: " + names);
    for (const auto& [key, inner] : table.nested) {
        if (SEXP value = findEntry(list, key.c_str()))
            describeList(Rcpp::as<Rcpp::List>(value), argument + "$" + key, *inner, parts);
    }
}

}  // namespace

std::vector<std::string> closeKeys(const std::string& name, const std::vector<std::string>& keys) {
    constexpr std::size_t kFarthest = 2;
    const std::string target = folded(name);
    std::vector<std::string> closest;
    std::size_t best = std::min(kFarthest, target.size() / 3);
    for (const std::string& key : keys) {
        const std::size_t distance = alignmentDistance(target, folded(key));
        if (distance > best) continue;
        if (distance < best) {
            closest.clear();
            best = distance;
        }
        if (std::find(closest.begin(), closest.end(), key) == closest.end()) closest.push_back(key);
    }
    return closest;
}

std::string unknownKeysText(const char* routine, std::initializer_list<ReadList> lists) {
    std::vector<std::string> parts;
    for (const ReadList& read : lists) describeList(read.list, read.argument, read.table, parts);
    if (parts.empty()) return "";
    std::string text = std::string(routine) + ": unknown key(s) ignored ";
    for (std::size_t i = 0; i < parts.size(); ++i) text += (i > 0 ? "; " : "") + parts[i];
    return text + ".";
}

void warnUnknownKeys(const char* routine, std::initializer_list<ReadList> lists) {
    const std::string text = unknownKeysText(routine, lists);
    if (text.empty()) return;
    Rcpp::unwindProtect([&text]() -> SEXP {
        Rf_warning("%s", text.c_str());
        return R_NilValue;
    });
}

void warnUnknownVariantKeys(const char* routine, const Rcpp::List& list, const char* argument, const KeyTable& table,
                            const Rcpp::List& control) {
    warnUnknownKeys(routine, {{list, argument, table}, {control, "control", kCoreControlKeys}});
}

}  // namespace zelk::r_bindings
