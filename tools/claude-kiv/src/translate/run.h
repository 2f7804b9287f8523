// `claude-kiv translate [--id <endpoint id>]`: event lines on standard input, one keystroke
// answer per line on standard output.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace translate {

// The longest input line taken, far above any real delivery: a longer one is skipped with one
// line on standard error, so an endless line cannot exhaust memory.
inline constexpr std::size_t INPUT_LINE_CAP = std::size_t{64} << 20;

int run(const std::vector<std::string>& args);

}  // namespace translate
