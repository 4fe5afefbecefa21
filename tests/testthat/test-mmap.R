mmap_file <- function(env = parent.frame()) {
  withr::local_tempfile(fileext = ".bin", .local_envir = env)
}

raw_double_at <- function(path, offset) {
  con <- file(path, "rb")
  on.exit(close(con))
  seek(con, offset)
  readBin(con, "double", n = 1L, size = 8L, endian = .Platform$endian)
}

error_message <- function(f) tryCatch({ f(); "<no error>" }, error = conditionMessage)

test_that("a new matrix is a zero-filled raw column-major file that writes reach", {
  path <- mmap_file()
  h <- mmap_matrix_create(path, 1000L, 50L, 1L)
  expect_identical(file.size(path), 400000)
  expect_identical(c(mmap_matrix_rows(h), mmap_matrix_cols(h)), c(1000L, 50L))
  expect_identical(mmap_matrix_size(h), 50000)
  expect_true(all(readBin(path, "double", n = 50000L) == 0))

  block <- matrix(c(1.5, -2, 3.25, 1e300, -0.125, 7), 3, 2)
  mmap_matrix_write_range(h, 10L, 3L, 20L, 2L, block)
  mmap_matrix_set_element(h, 999L, 49L, 42)
  cells <- rbind(c(999, 49), c(10, 20), c(12, 20), c(11, 21), c(12, 21))
  expected <- c(42, block[1, 1], block[3, 1], block[2, 2], block[3, 2])
  for (k in seq_len(nrow(cells))) {
    offset <- (cells[k, 1] + cells[k, 2] * 1000) * 8
    expect_identical(raw_double_at(path, offset), expected[k], label = paste(cells[k, ], collapse = ","))
    expect_identical(mmap_matrix_get_element(h, cells[k, 1], cells[k, 2]), expected[k])
  }
  expect_identical(mmap_matrix_read_range(h, 10L, 3L, 20L, 2L), block)
  expect_identical(sum(mmap_matrix_to_r_matrix(h) != 0), 7L)
})

test_that("a converted R matrix reads back identical, and the file outlives its handle", {
  path <- mmap_file()
  writeBin(as.raw(1:255), path)  # a longer file is truncated to the matrix
  m <- matrix(c(-1.5, NA, NaN, Inf, -Inf, 0, 1e-310, pi, -0, 2^60, 3, 4), 3, 4)
  expect_null(convert_to_memory_mapped_matrix(m, path))
  expect_identical(file.size(path), 96)
  expect_identical(readBin(path, "double", n = 12L), as.vector(m))

  h <- mmap_matrix_create(path, 3L, 4L, 0L)
  expect_identical(mmap_matrix_to_r_matrix(h), m)
  expect_identical(mmap_matrix_read_range(h, 1L, 2L, 0L, 4L), m[2:3, ])
  rm(h)
  invisible(gc())
  expect_identical(readBin(path, "double", n = 12L), as.vector(m))

  # An integer matrix is stored as doubles.
  convert_to_memory_mapped_matrix(matrix(1:6, 2, 3), path)
  expect_identical(readBin(path, "double", n = 7L), as.double(1:6))
})

test_that("a read-only matrix needs the exact size, refuses writes and leaves the file untouched", {
  path <- mmap_file()
  expect_error(mmap_matrix_create(path, 3L, 4L, 0L),
               paste0("mmap_matrix_create: cannot map '", path, "': it does not exist, and a read-only matrix maps ",
                      "only an existing file."), fixed = TRUE)
  expect_false(file.exists(path))

  m <- matrix(as.double(1:12), 3, 4)
  convert_to_memory_mapped_matrix(m, path)
  before <- file_bytes(path)
  mismatch <- function(rows, cols) {
    sprintf(paste("mmap_matrix_create: cannot map '%s': it holds 96 bytes, but %d x %d elements of 8 bytes need %d;",
                  "open it read-only with the rows and columns it was written with."), path, rows, cols, rows * cols * 8L)
  }
  expect_error(mmap_matrix_create(path, 3L, 5L, 0L), mismatch(3L, 5L), fixed = TRUE)
  expect_error(mmap_matrix_create(path, 2L, 4L, 0L), mismatch(2L, 4L), fixed = TRUE)

  ro <- mmap_matrix_create(path, 3L, 4L, 0L)
  expect_identical(mmap_matrix_get_element(ro, 2L, 3L), 12)
  expect_identical(mmap_matrix_read_range(ro, 0L, 3L, 1L, 1L), m[, 2, drop = FALSE])
  read_only <- "handle is mapped read-only, but the routine writes into it"
  expect_error(mmap_matrix_set_element(ro, 0L, 0L, 5), paste("mmap_matrix_set_element:", read_only), fixed = TRUE)
  expect_error(mmap_matrix_write_range(ro, 0L, 1L, 0L, 1L, matrix(5, 1, 1)),
               paste("mmap_matrix_write_range:", read_only), fixed = TRUE)
  # The mode is reported before the block is looked at.
  expect_error(mmap_matrix_write_range(ro, 50L, 1L, 0L, 1L, matrix(5, 1, 1)),
               paste("mmap_matrix_write_range:", read_only), fixed = TRUE)
  expect_identical(file_bytes(path), before)
})

test_that("bad counts, indices and blocks are refused with their messages", {
  missing <- mmap_file()
  path <- mmap_file()
  m <- matrix(as.double(1:12), 3, 4)
  convert_to_memory_mapped_matrix(m, path)
  h <- mmap_matrix_create(path, 3L, 4L, 1L)
  max_int <- .Machine$integer.max
  out_of_bounds <- "%s: i = %s and j = %s name no element of the 3 x 4 matrix (indices count from 0)."
  outside <- function(routine, row_start, n_rows, col_start, n_cols) {
    sprintf(paste("%s: the block of n_rows = %d rows from row_start = %d and n_cols = %d columns from col_start = %d",
                  "does not lie inside the 3 x 4 matrix (indices count from 0)."),
            routine, as.integer(n_rows), as.integer(row_start), as.integer(n_cols), as.integer(col_start))
  }
  # The matrix keeps its sizes and indices unsigned; a negative one is refused
  # as the caller gave it.
  negative <- function(routine, name, value, low = 0) {
    sprintf("%s: %s must be a whole number from %d to 2147483647. Got: %s.", routine, name, low, value)
  }

  cases <- list(
    list("negative rows, one column", function() mmap_matrix_create(missing, -1L, 1L, 1L),
         negative("mmap_matrix_create", "rows", "-1", 1)),
    list("negative rows, no column", function() mmap_matrix_create(missing, -1L, 0L, 1L),
         negative("mmap_matrix_create", "rows", "-1", 1)),
    list("negative columns", function() mmap_matrix_create(missing, 1L, -1L, 0L),
         negative("mmap_matrix_create", "cols", "-1", 1)),
    list("element row past the end", function() mmap_matrix_get_element(h, 3L, 0L),
         sprintf(out_of_bounds, "mmap_matrix_get_element", "3", "0")),
    list("negative element row", function() mmap_matrix_get_element(h, -1L, 0L),
         negative("mmap_matrix_get_element", "i", "-1")),
    list("element column past the end", function() mmap_matrix_set_element(h, 0L, 4L, 1),
         sprintf(out_of_bounds, "mmap_matrix_set_element", "0", "4")),
    list("negative element column", function() mmap_matrix_set_element(h, 0L, -2L, 1),
         negative("mmap_matrix_set_element", "j", "-2")),
    list("slice rows past the end", function() mmap_matrix_read_range(h, 2L, 2L, 0L, 1L),
         outside("mmap_matrix_read_range", 2, 2, 0, 1)),
    list("slice columns past the end", function() mmap_matrix_read_range(h, 0L, 1L, 3L, 2L),
         outside("mmap_matrix_read_range", 0, 1, 3, 2)),
    list("negative slice start", function() mmap_matrix_read_range(h, -1L, 1L, 0L, 1L),
         negative("mmap_matrix_read_range", "row_start", "-1")),
    list("negative slice length", function() mmap_matrix_read_range(h, 0L, 1L, 2L, -1L),
         negative("mmap_matrix_read_range", "n_cols", "-1")),
    list("slice start plus length beyond the integer range",
         function() mmap_matrix_read_range(h, 1L, max_int, 0L, 1L),
         outside("mmap_matrix_read_range", 1, max_int, 0, 1)),
    list("write block past the end", function() mmap_matrix_write_range(h, 2L, 2L, 0L, 1L, matrix(0, 2, 1)),
         outside("mmap_matrix_write_range", 2, 2, 0, 1)),
    list("write block start plus length beyond the integer range",
         function() mmap_matrix_write_range(h, 0L, 1L, max_int, max_int, matrix(0, 1, 1)),
         outside("mmap_matrix_write_range", 0, 1, max_int, max_int)),
    list("values of another shape", function() mmap_matrix_write_range(h, 0L, 2L, 0L, 2L, matrix(0, 2, 3)),
         paste("mmap_matrix_write_range: values is 2 x 3, but the block is 2 x 2 (n_rows x n_cols); give values of",
               "the block's shape.")),
    list("a number for a handle", function() mmap_matrix_rows(1),
         paste("mmap_matrix_rows: handle must be a memory-mapped matrix handle (mmap_matrix_create).",
               "Got: a value of type double.")),
    list("a handle restored from a saved workspace", function() mmap_matrix_rows(unserialize(serialize(h, NULL))),
         stale_handle("mmap_matrix_rows"))
  )
  for (case in cases) {
    msg <- error_message(case[[2]])
    if (isTRUE(case$prefix)) {
      expect_true(startsWith(msg, case[[3]]), label = paste(case[[1]], ":", msg))
    } else {
      expect_identical(msg, case[[3]], label = case[[1]])
    }
  }
  expect_false(file.exists(missing))
  expect_identical(mmap_matrix_to_r_matrix(h), m)
})

test_that("empty blocks read as empty matrices and write nothing", {
  path <- mmap_file()
  m <- matrix(as.double(1:12), 3, 4)
  convert_to_memory_mapped_matrix(m, path)
  h <- mmap_matrix_create(path, 3L, 4L, 1L)
  expect_identical(mmap_matrix_read_range(h, 1L, 0L, 0L, 4L), matrix(numeric(0), 0, 4))
  expect_identical(mmap_matrix_read_range(h, 3L, 0L, 4L, 0L), matrix(numeric(0), 0, 0))
  expect_identical(mmap_matrix_read_range(h, 0L, 3L, 4L, 0L), matrix(numeric(0), 3, 0))
  expect_null(mmap_matrix_write_range(h, 0L, 0L, 1L, 2L, matrix(numeric(0), 0, 2)))
  expect_null(mmap_matrix_write_range(h, 3L, 0L, 4L, 0L, matrix(numeric(0), 0, 0)))
  expect_identical(mmap_matrix_to_r_matrix(h), m)
})

test_that("an empty matrix over an existing file fails without touching the file", {
  path <- mmap_file()
  convert_to_memory_mapped_matrix(matrix(as.double(1:12), 3, 4), path)
  before <- file_bytes(path)
  attempts <- list(
    function() mmap_matrix_create(path, 3L, 0L, 1L),
    function() mmap_matrix_create(path, 0L, 4L, 1L),
    function() convert_to_memory_mapped_matrix(matrix(numeric(0), 3, 0), path)
  )
  for (attempt in attempts) {
    msg <- error_message(attempt)
    expect_true(grepl("(must be a whole number from 1 to 2147483647. Got: 0|since a matrix of no entries has no file to map. Got: [0-9]+ x [0-9]+)[.]$",
                      msg), label = msg)
    expect_identical(file_bytes(path), before)
  }
})
