// The handle class of the PCA that R creates over its X or a memory-mapped X.
#pragma once

#include "ml/pca.h"
#include "r_interface/handles.h"

ZELK_HANDLE_CLASS(zelk::ml_methods::pca::PCA, "PCA", "a PCA handle (pca_create or pca_create_mmap)")
