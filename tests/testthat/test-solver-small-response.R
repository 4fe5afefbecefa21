# The path solvers' tolerances are absolute, in y's units: a path ends once
# the largest absolute correlation falls below 100 tol (and a gradient
# pursuit's once the squared norm of its direction's image falls below tol),
# so a small y can end a path at step 0. No path may end so in silence: at
# every scale of y a solver either follows the path of y at its own scale,
# scaled, or warns that y's scale ended it, naming y's root mean square and
# the remedy; a y whose sum of squares underflows is refused by name. At y's
# own scale nothing changes: the paths, their RSS and their warnings are
# those of the build before these warnings (tests/fixtures/small_response_paths.txt).

small_response_scales <- c(1e-300, 1e-100, 1e-30, 1e-20, 1e-14, 1e-12, 1, 1e12, 1e100)

# A warning of a path that y's scale ended.
scale_end_warnings <- function(warnings) {
  grep(paste0("^The path ends after [0-9]+ steps?: .* fell below .* because y is small( for columns of this scale)?, ",
              "not because the fit is exhausted\\. .*root mean square is .*: scale y to a root mean square near 1.*, or lower tol ",
              "in proportion"),
       warnings, value = TRUE)
}

small_response_paths <- dget(test_path("..", "fixtures", "small_response_paths.txt"))

test_that("at y's own scale every path, RSS and warning is the one recorded before the warning existed", {
  pr <- small_response_problem()
  for (kind in absolute_tolerance_kinds) {
    cls <- solver_classes[[kind]]
    recorded <- small_response_paths[[kind]]
    early <- scaled_response_run(cls, pr, 1, 3L)
    whole <- scaled_response_run(cls, pr, 1, -1L)
    expect_equal(early[c("path", "rss")], recorded$early[c("path", "rss")], tolerance = 1e-12, label = kind)
    expect_identical(early$warnings, recorded$early$warnings, label = kind)
    expect_identical(ncol(whole$path) - 1L, recorded$whole$steps, label = kind)
    expect_equal(whole$path[, ncol(whole$path)], recorded$whole$last, tolerance = 1e-12, label = kind)
    expect_equal(whole$rss, recorded$whole$rss, tolerance = 1e-12, label = kind)
    expect_identical(whole$warnings, recorded$whole$warnings, label = kind)
  }
})

test_that("at every scale of y a path is y's own, scaled, or its end warns that y's scale ended it", {
  pr <- small_response_problem()
  centred <- pr$y - mean(pr$y)
  for (kind in absolute_tolerance_kinds) {
    cls <- solver_classes[[kind]]
    model <- class_model(cls)
    for (T in c(3L, -1L)) {
      own <- scaled_response_run(cls, pr, 1, T)
      for (s in setdiff(small_response_scales, 1)) {
        label <- sprintf("%s to %s, y x %g", kind, if (T < 0) "the end" else "3 dummies", s)
        got <- scaled_response_run(cls, pr, s, T)
        if (!is.null(got$refusal)) {
          # Only a y whose sum of squares underflows, refused by name.
          expect_lt(s, 1e-150, label = label)
          expect_match(got$refusal, "y is not (constant|zero), but its scale underflows", label = label)
          next
        }
        warned <- scale_end_warnings(got$warnings)
        if (s <= 1e-20) expect_gt(length(warned), 0L, label = paste(label, "warns"))
        if (length(warned) > 0L) {
          expect_lt(s, 1, label = paste(label, "warns of a small y only"))
          # The nets on augmented copies fit y over their penalty rows too.
          if (!isTRUE(cls$copies)) {
            rms <- sqrt(mean((if (model$centred) centred else pr$y)^2)) * s
            expect_match(warned, sprintf("root mean square is %.3g", rms), fixed = TRUE, label = label)
          }
          next
        }
        # No warning: the path of y at its own scale, scaled, as far as that
        # one goes (a pursuit's, which ends where the fit is exhausted, may go on).
        steps <- ncol(own$path)
        expect_gte(ncol(got$path), steps, label = paste(label, "without a warning, its path"))
        if (ncol(got$path) < steps) next
        expect_equal(got$path[, seq_len(steps)] / s, own$path, tolerance = 1e-9, label = label)
        expect_equal(got$rss[seq_len(steps)] / s^2, own$rss, tolerance = 1e-9, label = label)
      }
    }
  }
})
