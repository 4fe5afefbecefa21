// Types that the generated routine wrappers need to see: their barrier, Rcpp
// with the Eigen bridge and the classes whose handles cross the R boundary.
#pragma once

#include "r_interface/routine_barrier.h"

#include <RcppEigen.h>

#include "r_interface/handles.h"
#include "r_interface/mmap_handle.h"
#include "r_bindings/tsolver_handle.h"
#include "r_bindings/selector_handles.h"
#include "r_bindings/rzelk_biobank_screening_selector.h"
#include "r_bindings/scaler_handles.h"
#include "r_bindings/pca_handle.h"
#include "r_bindings/enet_handle.h"
#include "r_bindings/cv_handles.h"
