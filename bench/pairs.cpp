/*
 * Reduces paired samples to a median ratio, its range and a verdict, and formats them as table
 * text.
 */
#include "pairs.h"

#include <algorithm>
#include <cstdio>

namespace bench {

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    // Sorts its own copy, so the caller's samples stay in pair order.
    std::sort(values.begin(), values.end());
    std::size_t n = values.size();
    // For 1, 2, 3, 4 this averages 2 and 3 to 2.5.
    return n % 2 ? values[n / 2] : (values[(n / 2) - 1] + values[n / 2]) / 2;
}

std::string fixed(double value, int digits, const char *unit)
{
    char text[64];
    snprintf(text, sizeof text, "%.*f%s%s", digits, value, *unit ? " " : "", unit);
    return text;
}

void Pairs::add(double t, double b)
{
    ttycmd.push_back(t);
    baseline.push_back(b);
    // A zero baseline still stores an entry, which keeps the three vectors equally long.
    ratios.push_back(b > 0 ? t / b : 0);
}

std::string Pairs::ratio() const
{
    return fixed(median(ratios), 2);
}

std::string Pairs::spread() const
{
    if (ratios.size() < 2)
        return "(1 pair)";
    auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
    char text[64];
    snprintf(text, sizeof text, "%.2f-%.2f (%zu pairs)", *low, *high, ratios.size());
    return text;
}

bool Pairs::within(double limit) const
{
    return median(ratios) <= limit;
}

} // namespace bench
