// The handle class of the elastic-net model that R creates with enet_create.
// The model keeps no view of R's data, so its handles protect nothing.
#pragma once

#include "ml/enet_gaussian.h"
#include "r_interface/handles.h"

ZELK_HANDLE_CLASS(zelk::ml_methods::model_selection::enet_gaussian, "enet_gaussian",
                  "an elastic-net model handle (enet_create)")
