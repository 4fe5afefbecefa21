// The handles of the core selector and of its variants. The core routines
// take an RZelkSelector and read every variant's handle through it: each
// variant's handle class is listed in the one alias line below.
#pragma once

#include "r_bindings/rzelk_da_selector.h"
#include "r_bindings/rzelk_gvs_selector.h"
#include "r_bindings/rzelk_screening_selector.h"
#include "r_bindings/rzelk_selector.h"
#include "r_bindings/rzelk_tikhonov_selector.h"

ZELK_HANDLE_ALIASES(RZelkSelector, RZelkDASelector, RZelkTikhonovSelector, RZelkScreeningSelector,
                    RZelkGVSSelector)
