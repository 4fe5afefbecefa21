/*
 * Rewords a C++ exception's message to open with the routine the R user called, and puts it into
 * the R condition that Rcpp builds. routineCondition passes the message through inRoutineWords.
 * That in turn asks namesSourceEntity whether the text before the first colon and space is a
 * source name to replace or part of the message to keep.
 */
#include "r_interface/routine_barrier.h"

#include <Rcpp.h>

#include <cctype>
#include <cstring>
#include <optional>

#include "utils/process_memory.h"

namespace zelk::r_interface {

namespace {

constexpr const char* kWrapperPrefix = "_ZelkSelector_";

bool identifierStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0 || c == '_'; }
bool identifierPart(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// Whether name (the text before the first ": ") is a name of the sources: an
// identifier, maybe qualified ("A::b") and maybe called ("A::b()").
bool namesSourceEntity(const std::string& name) {
    std::size_t end = name.size();
    // Only an empty pair of brackets at the end is dropped: "A::b()" is scanned as "A::b", while
    // "f(x)" stops at its bracket and counts as no name.
    if (end >= 2 && name.compare(end - 2, 2, "()") == 0) end -= 2;
    std::size_t i = 0;
    while (true) {
        if (i < end && name[i] == '~') ++i;
        if (i >= end || !identifierStart(name[i])) return false;
        while (i < end && identifierPart(name[i])) ++i;
        if (i == end) return true;
        if (name.compare(i, 2, "::") != 0) return false;
        i += 2;
    }
}

}  // namespace

std::string inRoutineWords(const std::string& message, const char* wrapper) {
    std::string routine = wrapper;
    if (routine.rfind(kWrapperPrefix, 0) == 0) routine.erase(0, std::strlen(kWrapperPrefix));
    if (message == "std::bad_alloc" || message == "std::bad_array_new_length") {
        const std::optional<utils::process_memory::Headroom> headroom = utils::process_memory::heapHeadroom();
        return routine + ": the work needs more memory than this process can get" +
               (headroom ? " (" + utils::process_memory::describe(*headroom) + ")" : std::string()) +
               "; give it smaller sizes or counts.";
    }
    // The space matters: in "A::b: bad size" the search passes over "::" and stops after b, so the
    // name is "A::b".
    const std::size_t colon = message.find(": ");
    if (colon != std::string::npos && namesSourceEntity(message.substr(0, colon))) {
        const std::string name = message.substr(0, colon);
        if (name == routine) return message;
        return routine + message.substr(colon);
    }
    return routine + ": " + message;
}

SEXPREC* routineCondition(const std::exception& exception, const char* wrapper) {
    const auto* rcpp = dynamic_cast<const Rcpp::exception*>(&exception);
    // Must stay protected here, since Rf_mkString below allocates and may run R's garbage
    // collector.
    Rcpp::Shield<SEXP> condition(rcpp != nullptr ? rcpp_exception_to_r_condition(*rcpp)
                                                 : exception_to_r_condition(exception));
    const std::string message = exception.what();
    const std::string named = inRoutineWords(message, wrapper);
    // Element 0 of an R condition is its message; the class and call beside it stay as Rcpp set
    // them.
    if (named != message) SET_VECTOR_ELT(condition, 0, Rf_mkString(named.c_str()));
    return condition;
}

}  // namespace zelk::r_interface
