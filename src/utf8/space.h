#pragma once

namespace utf8 {

// Unicode white space: the ASCII blanks and line ends, the separators U+001C..U+001F, U+0085,
// the no-break space and the other space characters. An ill-formed byte is none.
bool is_space(char32_t c);

}  // namespace utf8
