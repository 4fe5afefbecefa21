// Bytes of a file shown inside a message. A message reaches R as a C string
// that R takes for text in the session's encoding: a control character or a
// byte that is not valid UTF-8 there makes R's own string functions (gsub on
// the message, for one) fail. Such bytes are written as \xNN instead.
#pragma once

#include <string>

namespace zelk::utils::text {

// bytes with printable ASCII and every valid UTF-8 sequence of a printable
// character kept as they are, and every other byte (control characters, DEL,
// C1 controls, stray, overlong or truncated sequences, surrogates, code points
// above U+10FFFF) written as a backslash, 'x' and two upper-case hex digits.
std::string quotedBytes(const std::string& bytes);

}  // namespace zelk::utils::text
