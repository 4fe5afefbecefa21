// The library's one route to the console. The R package points the hook at R's
// console when it loads; without a sink, text goes to the standard streams in
// the core's own build (ZELK_CONSOLE_STANDARD_STREAMS) and nowhere in the
// package. R's
// console belongs to R's thread, so text written on any other thread, or inside
// a parallel region, is queued and written in order by the owner thread at its
// next write or flush.
#pragma once

#include <string>

namespace zelk::utils::console {

enum class Stream { Out, Err };

using Sink = void (*)(Stream, const std::string&);

// Routes all later output to sink and makes the calling thread its owner;
// nullptr returns to the fallback above.
void setSink(Sink sink);

// Writes text as given (no line break is added).
void write(Stream stream, const std::string& text);
inline void out(const std::string& text) { write(Stream::Out, text); }
inline void err(const std::string& text) { write(Stream::Err, text); }

// Writes what other threads queued; a no-op off the owner thread or inside a
// parallel region. Call it after a parallel region that may have logged.
void flushPending();

}  // namespace zelk::utils::console
