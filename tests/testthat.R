library(testthat)
library(ZelkSelector)

test_check("ZelkSelector")
