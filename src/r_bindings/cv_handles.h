// The handle classes of the cross-validated estimators that R creates with
// enet_cv_create and ridge_cv_create. They keep no view of R's data, so their
// handles protect nothing.
#pragma once

#include "ml/enet_cv.h"
#include "ml/ridge_cv.h"
#include "r_interface/handles.h"

namespace zelk::r_bindings {

// A ridge cross-validation as R holds it. Its estimator is fitted on y in the
// unit of y's root mean square (ml/cv_response.h), so that its grid is free of
// y's units as the penalty is; its errors are read back on y's own squared
// scale through that unit.
struct RidgeCvModel {
    explicit RidgeCvModel(bool use_kernel) : cv(use_kernel) {}

    zelk::ml_methods::model_selection::ridge_cv_svd cv;
    // The divisor of y in the last fit that completed; 1 before one.
    double y_unit = 1.0;
};

}  // namespace zelk::r_bindings

ZELK_HANDLE_CLASS(zelk::ml_methods::model_selection::enet_cv_ccd, "enet_cv_ccd",
                  "a cross-validated elastic-net handle (enet_cv_create)")
ZELK_HANDLE_CLASS(zelk::r_bindings::RidgeCvModel, "RidgeCvModel", "a ridge cross-validation handle (ridge_cv_create)")
