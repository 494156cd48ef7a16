// Measurements taken in pairs, ttycmd's and its baseline's side by side, and how their figures
// are written in the table.
//
//   median(values)                 the median, 0 for none.
//   fixed(value, digits, unit)     the value with that many decimals, then " unit" if given.
//   Pairs                          one figure's pairs: add(ttycmd, baseline) stores both and
//                                  their ratio (0 when the baseline is 0); ratio() is the
//                                  median ratio, spread() its range and the number of pairs,
//                                  within(limit) whether the median ratio is at most limit.
#pragma once

#include <string>
#include <vector>

namespace bench {

double median(std::vector<double> values);
std::string fixed(double value, int digits, const char *unit = "");

struct Pairs {
    std::vector<double> ttycmd, baseline, ratios;
    void add(double t, double b);
    std::string ratio() const;
    std::string spread() const;
    bool within(double limit) const;
};

} // namespace bench
