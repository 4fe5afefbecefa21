# What a routine says of a handle saved and read back (serialize, saveRDS,
# save): R keeps no object behind it.
stale_handle <- function(class) {
  sprintf(paste("Stale handle: this %s handle has no object, as happens to a handle saved and read back (readRDS,",
                "load, a restored workspace): its object belonged to an R session that has ended. Create it again."),
          class)
}
