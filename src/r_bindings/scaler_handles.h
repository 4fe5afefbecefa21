// The handle classes of the column scalers. A scaler views no R memory between
// calls, so its handle protects nothing; the two classes are distinct, so a
// z-score handle is never read as an Lp-norm scaler or the reverse.
#pragma once

#include "ml/column_scalers.h"
#include "r_interface/handles.h"

ZELK_HANDLE_CLASS(zelk::ml_methods::scaler_methods::ZScoreScaler, "ZScoreScaler",
                  "a z-score scaler handle (zscore_scaler_create)")
ZELK_HANDLE_CLASS(zelk::ml_methods::scaler_methods::LpNormScaler, "LpNormScaler",
                  "an Lp-norm scaler handle (lpnorm_scaler_create)")
