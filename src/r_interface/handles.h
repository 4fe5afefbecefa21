// Every library object reaches R as an external pointer made and read here.
// The pointer's tag records the object's handle class, so a handle of one class
// given to a routine of another is refused with an R error instead of having
// its memory reinterpreted.
//
// A handle class names itself once, with what a routine that takes it asks
// the caller to give (the R-facing kind of handle and the routines that make
// it):
//     ZELK_HANDLE_CLASS(RZelkSelector, "RZelkSelector",
//                       "a selector handle (zelk_selector_create or zelk_selector_mmap_create)")
// A routine reads only handles of its own class, unless the class lists the
// classes whose handles it may also read, each pair explicitly:
//     ZELK_HANDLE_ALIASES(RZelkSelector, RZelkDASelector)
// lets a routine that takes an RZelkSelector read an RZelkDASelector handle
// (through the proper derived-to-base conversion), and nothing else: not the
// reverse, not a class derived in turn.
#pragma once

#include <Rcpp.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>

#include "r_interface/list_entries.h"

namespace zelk::r_interface {

// Specialised by ZELK_HANDLE_CLASS: static const char* name(), the class as a
// refusal names it, and static const char* takes(), what to give instead.
template <class T>
struct HandleClass;

// Specialised by ZELK_HANDLE_ALIASES: the classes whose handles may also be
// read as T. None by default.
template <class T>
struct HandleAliases {
    using readable_from = std::tuple<>;
};

// Whether R runs T's finalizer also when the session ends. R runs no
// finalizer at exit unless asked, and an object that holds the caller's data
// centred and scaled in place (a selector, a solver) writes them back only in
// its destructor: without this, quitting R would leave a memory-mapped file
// scaled for good. A handle whose object others view keeps it off
// (ZELK_HANDLE_KEPT_AT_EXIT), so that its storage is still there while those
// objects write back at exit.
template <class T>
struct FinalizedAtExit : std::true_type {};

// Whether a handle of T stands for a matrix that the routine's form without
// _mmap takes as an R matrix (ZELK_HANDLE_IN_PLACE_OF_MATRIX): an R matrix
// given in its place is then pointed at that form.
template <class T>
struct InPlaceOfMatrix : std::false_type {};

namespace detail {

// A handle's tag holds its class's name and what a routine that takes the
// class asks for.
template <class T>
SEXP makeTag() {
    SEXP tag = PROTECT(Rf_allocVector(STRSXP, 2));
    SET_STRING_ELT(tag, 0, Rf_mkChar(HandleClass<T>::name()));
    SET_STRING_ELT(tag, 1, Rf_mkChar(HandleClass<T>::takes()));
    UNPROTECT(1);
    return tag;
}

inline const char* tagName(SEXP tag) {
    if (TYPEOF(tag) == STRSXP && Rf_xlength(tag) >= 1) return CHAR(STRING_ELT(tag, 0));
    return nullptr;
}

// The tagged handle as a refusal describes it: what its class's routines ask for.
inline std::string tagWords(SEXP tag) {
    if (TYPEOF(tag) == STRSXP && Rf_xlength(tag) >= 2) return CHAR(STRING_ELT(tag, 1));
    return std::string("a ") + CHAR(STRING_ELT(tag, 0)) + " handle";
}

// The object as a Read, when the tag names Read itself or one of its aliases.
template <class Read, class... Stored>
Read* readAs(void* address, const char* tag, std::tuple<Stored...>*) {
    static_assert((std::is_base_of_v<Read, Stored> && ...),
                  "a handle class may only be read as one of its public base classes");
    if (std::strcmp(tag, HandleClass<Read>::name()) == 0) return static_cast<Read*>(address);
    Read* object = nullptr;
    ((object == nullptr && std::strcmp(tag, HandleClass<Stored>::name()) == 0
          ? (object = static_cast<Stored*>(address), 0)
          : 0),
     ...);
    return object;
}

// The refusal of a value that is not an external pointer at all.
[[noreturn]] inline void refuseNonHandle(SEXP value, const char* routine, const char* argument, const char* takes,
                                         bool in_place_of_matrix) {
    std::string got = r_bindings::describeType(value) + ".";
    if (in_place_of_matrix && Rf_isMatrix(value)) {
        got = std::strstr(routine, "_mmap") != nullptr ? "an R matrix; give it to the routine's form without _mmap."
                                                       : "an R matrix.";
    }
    throw std::invalid_argument(std::string(routine) + ": " + argument + " must be " + takes + ". Got: " + got);
}

}  // namespace detail

namespace detail {

// The external pointer of obj, with its tag, protection list and finalizer.
// Each of these is an R allocation, and one that fails raises an R error
// while obj still belongs to the caller's unique_ptr (and obj may hold the
// caller's data scaled in place): all of them run under unwind protection, so
// that the error leaves as a C++ exception and the unique_ptr deletes obj.
// The pointer gets obj's address, and R takes obj over, only once R holds the
// pointer with its finalizer, which does nothing for a null address. What is
// left outside, Rcpp's hold on the returned pointer, comes after the hand-over:
// should it fail, R's finalizer still deletes obj with the unreferenced pointer.
template <class T>
Rcpp::XPtr<T> wrapHandle(std::unique_ptr<T> obj, SEXP protect, bool finalized_at_exit) {
    SEXP pointer = Rcpp::unwindProtect([&obj, protect, finalized_at_exit]() -> SEXP {
        SEXP tag = PROTECT(makeTag<T>());
        SEXP made = PROTECT(R_MakeExternalPtr(nullptr, tag, protect));
        R_RegisterCFinalizerEx(made, Rcpp::finalizer_wrapper<T, Rcpp::standard_delete_finalizer<T>>,
                               finalized_at_exit ? TRUE : FALSE);
        R_SetExternalPtrAddr(made, obj.release());
        UNPROTECT(2);
        return made;
    });
    return Rcpp::XPtr<T>(pointer);
}

}  // namespace detail

// Wraps obj in an external pointer tagged with T's handle class and hands it
// over to R, whose finalizer deletes it as a T, at exit too unless
// FinalizedAtExit<T> says otherwise. protect holds the R values that obj views
// in place, so they live as long as the handle. If R cannot make the handle,
// obj is deleted before the error leaves.
template <class T>
Rcpp::XPtr<T> makeHandle(std::unique_ptr<T> obj, SEXP protect = R_NilValue) {
    return detail::wrapHandle(std::move(obj), protect, FinalizedAtExit<T>::value);
}

// As makeHandle, but R also runs the finalizer when it exits. For objects whose
// destructor gives the caller's data back (a PCA that holds a memory-mapped
// file centred and scaled): without it, quitting R would leave the file
// transformed for good. The handles of memory-mapped matrices keep their
// finalizers off at exit, so the mapping is still there for that write.
template <class T>
Rcpp::XPtr<T> makeHandleFinalizedAtExit(std::unique_ptr<T> obj, SEXP protect) {
    return detail::wrapHandle(std::move(obj), protect, true);
}

// The object behind the handle `argument` of `routine`. A value that is not
// an external pointer is refused with std::invalid_argument
// "<routine>: <argument> must be <HandleClass<T>::takes()>. Got: <describeType>."
// (for a class InPlaceOfMatrix, an R matrix is "Got: an R matrix; give it to
// the routine's form without _mmap." when the routine's name holds _mmap).
// A null address is what R gives back for a handle saved and read again
// (readRDS, load, a restored workspace): the object stayed with the session
// that made it, so the handle is refused with Rcpp::exception "<routine>:
// <argument> is a stale handle with no object, as happens to a handle saved
// and read back (readRDS, load, a restored workspace): its object belonged to
// an R session that has ended. Create it again.". A handle of another class
// gives std::invalid_argument "<routine>: <argument> must be <takes()>. Got:
// <what that class's routines take>.", and a pointer not made by makeHandle
// "... Got: an external pointer that is not a ZelkSelector handle.".
template <class T>
T& handleArgument(SEXP value, const char* routine, const char* argument) {
    if (TYPEOF(value) != EXTPTRSXP)
        detail::refuseNonHandle(value, routine, argument, HandleClass<T>::takes(), InPlaceOfMatrix<T>::value);
    void* address = R_ExternalPtrAddr(value);
    const SEXP tag = R_ExternalPtrTag(value);
    const char* name = detail::tagName(tag);
    const std::string head = std::string(routine) + ": " + argument;
    if (address == nullptr) {
        throw Rcpp::exception((head + " is a stale handle with no object, as happens to a handle saved and read back "
                                      "(readRDS, load, a restored workspace): its object belonged to an R session "
                                      "that has ended. Create it again.")
                                  .c_str());
    }
    T* object = name ? detail::readAs<T>(address, name, static_cast<typename HandleAliases<T>::readable_from*>(nullptr))
                     : nullptr;
    if (object != nullptr) return *object;
    throw std::invalid_argument(head + " must be " + HandleClass<T>::takes() + ". Got: " +
                                (name ? detail::tagWords(tag) : std::string("an external pointer that is not a "
                                                                             "ZelkSelector handle")) +
                                ".");
}

}  // namespace zelk::r_interface

#define ZELK_HANDLE_CLASS(Type, Name, Takes)         \
    namespace zelk::r_interface {                    \
    template <>                                      \
    struct HandleClass<Type> {                       \
        static const char* name() { return Name; }   \
        static const char* takes() { return Takes; } \
    };                                               \
    }

#define ZELK_HANDLE_KEPT_AT_EXIT(Type)                        \
    namespace zelk::r_interface {                               \
    template <>                                                 \
    struct FinalizedAtExit<Type> : std::false_type {};          \
    }

#define ZELK_HANDLE_IN_PLACE_OF_MATRIX(Type)          \
    namespace zelk::r_interface {                     \
    template <>                                       \
    struct InPlaceOfMatrix<Type> : std::true_type {}; \
    }

#define ZELK_HANDLE_ALIASES(Type, ...)                          \
    namespace zelk::r_interface {                               \
    template <>                                                 \
    struct HandleAliases<Type> {                                \
        using readable_from = std::tuple<__VA_ARGS__>;          \
    };                                                          \
    }
