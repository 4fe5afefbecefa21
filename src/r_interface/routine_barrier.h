// The barrier of every routine wrapper: Rcpp's VOID_END_RCPP, which turns an
// exception into an R error, with one change: the message names the routine
// the caller called (inRoutineWords). The core's messages begin with the
// class or method that raised them ("TSolver_Base: ...", "ridge_cv_svd::fit:
// ..."), names that mean nothing to an R caller, and a few name nothing at
// all. Everything else is Rcpp's barrier unchanged.
//
// The wrappers (RcppExports.cpp, generated) see it through
// ZelkSelector_types.h. Rcpp expands its END_RCPP into VOID_END_RCPP where a
// wrapper ends, so this definition serves whether Rcpp's headers come before
// it or after (Rcpp defines its own only where none exists).
#pragma once

#include <exception>
#include <string>

struct SEXPREC;

namespace zelk::r_interface {

// message as its caller should read it, with routine the wrapper's name
// without its "_ZelkSelector_" prefix:
// - a leading "<name>: " where name is a name of the sources (an identifier,
//   maybe qualified, "A::b", and maybe called, "A::b()") is replaced by
//   "<routine>: ", unless name is the routine itself; so a list's parser,
//   whose refusals name the list and the key (r_bindings/key_list.h), speaks
//   through every routine that reads the list;
// - std::bad_alloc's "std::bad_alloc" becomes "<routine>: the work needs more
//   memory than this process can get (<headroom under its limit, if any>);
//   give it smaller sizes or counts.";
// - any other message gets "<routine>: " in front.
std::string inRoutineWords(const std::string& message, const char* wrapper);

// The R condition the barrier raises for exception, as Rcpp builds it (with
// the call, and for an Rcpp::exception its own stack trace), its message in
// routine's words. Not protected.
SEXPREC* routineCondition(const std::exception& exception, const char* wrapper);

}  // namespace zelk::r_interface

#undef VOID_END_RCPP
#define VOID_END_RCPP                                                                           \
    }                                                                                           \
    catch (Rcpp::internal::InterruptedException & __ex__) {                                     \
        rcpp_output_type = 1;                                                                   \
    }                                                                                           \
    catch (Rcpp::LongjumpException & __ex__) {                                                  \
        rcpp_output_type = 3;                                                                   \
        rcpp_output_condition = __ex__.token;                                                   \
    }                                                                                           \
    catch (std::exception & __ex__) {                                                           \
        rcpp_output_type = 2;                                                                   \
        rcpp_output_condition = PROTECT(zelk::r_interface::routineCondition(__ex__, __func__)); \
        ++nprot;                                                                                \
    }                                                                                           \
    catch (...) {                                                                               \
        rcpp_output_type = 2;                                                                   \
        rcpp_output_condition = PROTECT(string_to_try_error("c++ exception (unknown reason)")); \
        ++nprot;                                                                                \
    }                                                                                           \
    if (rcpp_output_type == 1) {                                                                \
        Rf_onintr();                                                                            \
    }                                                                                           \
    if (rcpp_output_type == 2) {                                                                \
        SEXP expr = PROTECT(Rf_lang2(stop_sym, rcpp_output_condition));                         \
        ++nprot;                                                                                \
        Rf_eval(expr, R_BaseEnv);                                                               \
    }                                                                                           \
    if (rcpp_output_type == 3) {                                                                \
        Rcpp::internal::resumeJump(rcpp_output_condition);                                      \
    }                                                                                           \
    UNPROTECT(nprot);
