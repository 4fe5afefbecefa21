# The help pages are generated from the routine declarations: every routine
# that R can call has its entry, and no entry is left of a routine that is gone.

test_that("the help aliases are the registered routines, the family pages and the package page", {
  routines <- sub("^_ZelkSelector_", "", names(getDLLRegisteredRoutines("ZelkSelector")$.Call))
  installed <- system.file(package = "ZelkSelector")
  aliases <- names(readRDS(file.path(installed, "help", "aliases.rds")))
  pages <- sub("\\.Rd$", "", names(tools::Rd_db("ZelkSelector", lib.loc = dirname(installed))))

  expect_setequal(getNamespaceExports("ZelkSelector"), routines)
  expect_setequal(aliases, c(routines, pages, "ZelkSelector"))
  expect_true("ZelkSelector-package" %in% pages)
})
