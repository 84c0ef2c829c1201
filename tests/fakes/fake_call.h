#pragma once
// One recorded call of a faked C API: the function's name and its numeric
// arguments (integers up to 2^53 are exact in a double), plus any text argument
// and the thread that made it.

#include <map>
#include <string>
#include <thread>
#include <vector>

namespace fakes {

struct Call
{
    std::string name;
    std::vector<double> args;
    std::string text;
    std::thread::id thread;

    double arg(std::size_t i) const { return i < args.size() ? args[i] : -1; }
};

// The calls made to a fake and the failures planned for them. Not locked: the
// fake holds its own mutex around every use.
class CallLog
{
public:
    // Records the call; returns the planned result when this call is to fail, else 0.
    int record(const char* name, std::vector<double> args, std::string text)
    {
        calls_.push_back({name, std::move(args), std::move(text), std::this_thread::get_id()});
        const int n = counts_[name]++;
        const auto it = failures_.find(name);
        return it != failures_.end() && n >= it->second.after ? it->second.result : 0;
    }
    // Calls of `name` after the first `after` ones return `result`.
    void fail(const std::string& name, int result, int after) { failures_[name] = {result, after}; }
    void clear()
    {
        calls_.clear();
        failures_.clear();
        counts_.clear();
    }
    const std::vector<Call>& calls() const { return calls_; }

    static std::vector<Call> named(const std::vector<Call>& calls, const std::string& name)
    {
        std::vector<Call> out;
        for (const Call& c : calls)
            if (c.name == name)
                out.push_back(c);
        return out;
    }

private:
    struct Failure
    {
        int result;
        int after;
    };
    std::vector<Call> calls_;
    std::map<std::string, Failure> failures_;
    std::map<std::string, int> counts_;
};

}  // namespace fakes
