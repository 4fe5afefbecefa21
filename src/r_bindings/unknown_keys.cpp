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

// The element names of the list in order, each once, without NA and empty ones.
std::vector<std::string> namesOf(const Rcpp::List& list) {
    std::vector<std::string> names;
    SEXP attribute = Rf_getAttrib(list, R_NamesSymbol);
    if (Rf_isNull(attribute)) return names;
    const R_xlen_t count = Rf_xlength(attribute);
    for (R_xlen_t i = 0; i < count; ++i) {
        SEXP name = STRING_ELT(attribute, i);
        if (name == NA_STRING || CHAR(name)[0] == '\0') continue;
        std::string text = Rf_translateChar(name);
        if (std::find(names.begin(), names.end(), text) == names.end()) names.push_back(std::move(text));
    }
    return names;
}

// "a", "a" or "b", "a", "b" or "c".
std::string alternatives(const std::vector<std::string>& keys) {
    std::string out;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i > 0) out += i + 1 == keys.size() ? " or " : ", ";
        out += quoted(keys[i]);
    }
    return out;
}

// Appends "in `<argument>`: ..." for the unknown names of one list, then the
// same for each nested list the parser has read.
void describeList(const Rcpp::List& list, const std::string& argument, const KeyTable& table,
                  std::vector<std::string>& parts) {
    std::string names;
    for (const std::string& name : namesOf(list)) {
        if (std::find(table.keys.begin(), table.keys.end(), name) != table.keys.end()) continue;
        if (!names.empty()) names += ", ";
        names += quoted(name);
        const std::vector<std::string> close = closeKeys(name, table.keys);
        if (!close.empty()) names += " (did you mean " + alternatives(close) + "?)";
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
