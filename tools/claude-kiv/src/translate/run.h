// `claude-kiv translate [--id <endpoint id>]`: event lines on standard input, one keystroke
// answer per line on standard output.
#pragma once

#include <string>
#include <vector>

namespace translate {

int run(const std::vector<std::string>& args);

}  // namespace translate
