# A new writable 3 x 2 file, filled through its handle.
path <- tempfile(fileext = ".bin")
M <- mmap_matrix_create(path, 3L, 2L, 1L)
mmap_matrix_write_range(M, 0L, 3L, 0L, 2L, matrix(0, 3, 2))
mmap_matrix_set_element(M, 0L, 1L, 5)
mmap_matrix_write_range(M, 1L, 2L, 0L, 2L, matrix(c(1, 2, 3, 4), 2, 2))
mmap_matrix_to_r_matrix(M)
mmap_matrix_get_element(M, 2L, 1L)
mmap_matrix_read_range(M, 0L, 2L, 0L, 1L)
c(mmap_matrix_rows(M), mmap_matrix_cols(M), mmap_matrix_size(M))

# An R matrix written to a file of its own, then opened read-only.
path2 <- tempfile(fileext = ".bin")
convert_to_memory_mapped_matrix(diag(3), path2)
R <- mmap_matrix_create(path2, 3L, 3L, 0L)
mmap_matrix_to_r_matrix(R)

rm(M, R)
invisible(gc())
unlink(c(path, path2))
