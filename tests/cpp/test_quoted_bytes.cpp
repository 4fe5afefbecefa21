// Quoting file bytes for a message: what R can take for text stays as it is,
// everything else becomes \xNN, one escape per byte.
#include "utils/quoted_bytes.h"

#include <gtest/gtest.h>

#include <string>

using zelk::utils::text::quotedBytes;

TEST(QuotedBytes, KeepsPrintableTextAndQuotesEveryOtherByte) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string quoted;
    };
    const Case cases[] = {
        {"printable ASCII, backslash included", "ZScoreScaler \\ ~!", "ZScoreScaler \\ ~!"},
        {"control characters and DEL", std::string("a\nb\tc\0d\x7f", 8), "a\\x0Ab\\x09c\\x00d\\x7F"},
        {"two, three and four byte characters", "\xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x98\x80",
         "\xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x98\x80"},
        {"the highest code point", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
        {"C1 control U+0085", "x\xc2\x85y", "x\\xC2\\x85y"},
        {"lone continuation and invalid lead bytes", "\x80\xbf\xc0\xc1\xf5\xff", "\\x80\\xBF\\xC0\\xC1\\xF5\\xFF"},
        {"overlong forms", "\xc0\xaf\xe0\x80\xaf\xf0\x80\x80\xaf",
         "\\xC0\\xAF\\xE0\\x80\\xAF\\xF0\\x80\\x80\\xAF"},
        {"surrogate U+D800", "\xed\xa0\x80", "\\xED\\xA0\\x80"},
        {"above U+10FFFF", "\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
        {"sequence cut by the end", "ok\xe2\x9c", "ok\\xE2\\x9C"},
        {"sequence cut by ASCII", "\xe2\x9c" "A", "\\xE2\\x9CA"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(quotedBytes(c.bytes), c.quoted) << c.name;
}
