#pragma once
// One recorded call of a faked C API: the function's name and its numeric
// arguments (integers up to 2^53 are exact in a double), plus any text argument.

#include <string>
#include <vector>

namespace fakes {

struct Call
{
    std::string name;
    std::vector<double> args;
    std::string text;

    double arg(std::size_t i) const { return i < args.size() ? args[i] : -1; }
};

}  // namespace fakes
