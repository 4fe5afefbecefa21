// Every library object reaches R as an external pointer made and read here.
// The pointer's tag records the object's class, so a handle of one class given
// to a routine of another is refused with an R error instead of having its
// memory reinterpreted.
#pragma once

#include <Rcpp.h>

#include <cstring>
#include <string>

namespace zelk::r_interface {

// Each handle class names itself with ZELK_HANDLE_CLASS. A class that another
// handle may also be read as (a variant seen as its base) specialises accepts.
template <class T>
struct HandleClass;

inline const char* handleTagName(SEXP tag) {
    if (TYPEOF(tag) == STRSXP && Rf_length(tag) == 1) return CHAR(STRING_ELT(tag, 0));
    return nullptr;
}

// Wraps obj (made with new) in an external pointer with the delete finalizer;
// protect holds the R values that obj views in place.
template <class T>
Rcpp::XPtr<T> makeHandle(T* obj, SEXP protect = R_NilValue) {
    Rcpp::Shield<SEXP> tag(Rf_mkString(HandleClass<T>::name()));
    return Rcpp::XPtr<T>(obj, true, tag, protect);
}

// The object behind a handle; "external pointer is not valid" for a null
// address, and a handle-class error for a pointer made for another class.
template <class T>
T* handleObject(const Rcpp::XPtr<T>& handle) {
    T* object = static_cast<T*>(R_ExternalPtrAddr(handle));
    if (object == nullptr) throw Rcpp::exception("external pointer is not valid");
    const char* tag = handleTagName(R_ExternalPtrTag(handle));
    if (tag == nullptr || !HandleClass<T>::accepts(tag)) {
        throw Rcpp::exception((std::string("Handle mismatch: expected a ") + HandleClass<T>::name() +
                               " handle but got " +
                               (tag ? std::string("a ") + tag + " handle." : std::string("an untagged external pointer.")))
                                  .c_str());
    }
    return object;
}

}  // namespace zelk::r_interface

#define ZELK_HANDLE_CLASS(Type, Name)                                                 \
    namespace zelk::r_interface {                                                     \
    template <>                                                                       \
    struct HandleClass<Type> {                                                        \
        static const char* name() { return Name; }                                    \
        static bool accepts(const char* tag) { return std::strcmp(tag, Name) == 0; }  \
    };                                                                                \
    }
