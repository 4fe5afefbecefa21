// The handle classes of the cross-validated estimators that R creates with
// enet_cv_create and ridge_cv_create. They keep no view of R's data, so their
// handles protect nothing.
#pragma once

#include "ml/enet_cv.h"
#include "ml/ridge_cv.h"
#include "r_interface/handles.h"

ZELK_HANDLE_CLASS(zelk::ml_methods::model_selection::enet_cv_ccd, "enet_cv_ccd",
                  "a cross-validated elastic-net handle (enet_cv_create)")
ZELK_HANDLE_CLASS(zelk::ml_methods::model_selection::ridge_cv_svd, "ridge_cv_svd",
                  "a ridge cross-validation handle (ridge_cv_create)")
